// Runs a fuzz target where libFuzzer is not at hand (a GCC build): every seed
// of the corpus folders given, then mutations of them for -runs=N rounds
// (2,000 unless told). Arguments starting with '-' other than -runs= are
// libFuzzer's and are ignored. Deterministic: the same corpus gives the same
// inputs. An input that crashes the target is written to "mutation-crash" in
// the working folder, to be kept in the corpus once it is mended.

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t mutationDriverMaxLength = 16 * 1024;

// The input being run, for the crash handler.
const Bytes *mutationDriverCurrent = nullptr;

extern "C" void mutationDriverCrashed(int signal)
{
    if (mutationDriverCurrent) {
        const int file = ::open("mutation-crash", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file >= 0) {
            (void)!::write(file, mutationDriverCurrent->data(), mutationDriverCurrent->size());
            ::close(file);
        }
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void runInput(const Bytes &input)
{
    mutationDriverCurrent = &input;
    LLVMFuzzerTestOneInput(input.data(), input.size());
    mutationDriverCurrent = nullptr;
}

Bytes readSeed(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One random edit: a changed, inserted or removed byte, a copied range, or a
// piece of another seed spliced in.
void mutate(Bytes &input, const std::vector<Bytes> &seeds, std::mt19937 &random)
{
    const auto below = [&random](std::size_t bound) { return bound == 0 ? 0 : std::size_t(random() % bound); };
    switch (random() % 6) {
    case 0:
        if (!input.empty())
            input[below(input.size())] ^= std::uint8_t(1u << below(8));
        break;
    case 1:
        input.insert(input.begin() + std::ptrdiff_t(below(input.size() + 1)), std::uint8_t(random()));
        break;
    case 2:
        if (!input.empty())
            input.erase(input.begin() + std::ptrdiff_t(below(input.size())));
        break;
    case 3:
        if (!input.empty()) {
            const std::size_t from = below(input.size());
            const std::size_t length = 1 + below(std::min<std::size_t>(input.size() - from, 64));
            const Bytes piece(input.begin() + std::ptrdiff_t(from), input.begin() + std::ptrdiff_t(from + length));
            input.insert(input.begin() + std::ptrdiff_t(below(input.size() + 1)), piece.begin(), piece.end());
        }
        break;
    case 4:
        if (!input.empty())
            input[below(input.size())] = std::uint8_t("\n\r\"{}[]:,\\ 0"[below(12)]);
        break;
    default: {
        const Bytes &other = seeds[below(seeds.size())];
        if (!other.empty()) {
            const std::size_t from = below(other.size());
            const std::size_t length = 1 + below(other.size() - from);
            input.insert(input.begin() + std::ptrdiff_t(below(input.size() + 1)), other.begin() + std::ptrdiff_t(from),
                         other.begin() + std::ptrdiff_t(from + length));
        }
    }
    }
    if (input.size() > mutationDriverMaxLength)
        input.resize(mutationDriverMaxLength);
}

} // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    long runs = 2000;
    std::vector<Bytes> seeds;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("-runs=", 0) == 0) {
            runs = std::stol(argument.substr(6));
        } else if (argument.empty() || argument[0] != '-') {
            const std::filesystem::path path(argument);
            if (std::filesystem::is_directory(path)) {
                for (const auto &entry : std::filesystem::directory_iterator(path)) {
                    if (entry.is_regular_file())
                        seeds.push_back(readSeed(entry.path()));
                }
            } else if (std::filesystem::is_regular_file(path)) {
                seeds.push_back(readSeed(path));
            }
        }
    }
    if (seeds.empty())
        seeds.emplace_back();
    for (const int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        std::signal(signal, mutationDriverCrashed);
    for (const Bytes &seed : seeds)
        runInput(seed);
    std::mt19937 random(20240611);
    for (long run = 0; run < runs; ++run) {
        Bytes input = seeds[random() % seeds.size()];
        for (unsigned edits = 1 + random() % 4; edits > 0; --edits)
            mutate(input, seeds, random);
        runInput(input);
    }
    std::printf("%zu seeds and %ld mutations ran\n", seeds.size(), runs);
    return 0;
}
