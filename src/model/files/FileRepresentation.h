#pragma once

#include "foundation/data/Json.h"

namespace nemba {

// Which rendering of a file a load asks for. JSON: the raw value.
enum class FileRepresentation {
    original, // the file's own bytes
    preview,  // a smaller rendering, where the serving side offers one
};

template<>
struct EnumTable<FileRepresentation>
{
    static constexpr std::string_view name = "FileRepresentation";
    static constexpr std::array entries{
        EnumEntry<FileRepresentation>{FileRepresentation::original, "original"},
        EnumEntry<FileRepresentation>{FileRepresentation::preview, "preview"},
    };
};

} // namespace nemba
