/*
 * Builds the fixed text styles through one recipe, picks the face for bold or italic text, and
 * hashes a style field by field, chaining each result into the next as its seed.
 */
#include "TextFonts.h"

#include <QHashFunctions>

#include <type_traits>

namespace nemba {

namespace {

template<typename T>
size_t hashOptional(size_t seed, const std::optional<T> &value)
{
    using ::qHash;
    // The 0 or 1 mixed in first marks an absent or a present value, so an absent spacing is hashed
    // differently from a spacing of 0.
    if (!value)
        return qHashMulti(seed, 0);
    if constexpr (std::is_floating_point_v<T>)
        return qHashMulti(seed, 1, *value + 0.0); // negative zero hashes as zero
    else
        return qHashMulti(seed, 1, *value);
}

} // namespace

TextFonts TextFonts::systemStyle(double size, double letterSpacing, double lineHeight)
{
    const FontDescription regular = FontDescription::systemFont(size, QFont::Normal);
    const FontDescription semibold = FontDescription::systemFont(size, QFont::DemiBold);
    return {regular, regular.italicVariant(), semibold, semibold.italicVariant(), letterSpacing, lineHeight};
}

TextFonts TextFonts::body()
{
    return systemStyle(17, 0, 26);
}

TextFonts TextFonts::heading1()
{
    return systemStyle(28, -0.28, 32);
}

TextFonts TextFonts::heading2()
{
    return systemStyle(24, -0.24, 32);
}

TextFonts TextFonts::heading3()
{
    return systemStyle(20, -0.2, 26);
}

TextFonts TextFonts::compact()
{
    return systemStyle(15, 0, 20);
}

const FontDescription &TextFonts::face(bool wantBold, bool wantItalic) const
{
    // Each branch names a member: the result must not refer to a temporary.
    const std::optional<FontDescription> *chosen = nullptr;
    if (wantBold)
        chosen = wantItalic ? &boldItalic : &bold;
    else if (wantItalic)
        chosen = &italic;
    // Bold and italic together without a boldItalic face give the normal face, not bold or italic
    // alone. The reference points into this object and must not outlive it.
    return chosen && *chosen ? **chosen : normal;
}

size_t qHash(const TextFonts &fonts, size_t seed)
{
    size_t hash = qHash(fonts.normal, seed);
    hash = hashOptional(hash, fonts.italic);
    hash = hashOptional(hash, fonts.bold);
    hash = hashOptional(hash, fonts.boldItalic);
    hash = hashOptional(hash, fonts.preferredLetterSpacing);
    return hashOptional(hash, fonts.preferredLineHeight);
}

} // namespace nemba
