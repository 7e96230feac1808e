#pragma once

#include "foundation/data/Json.h"

#include <gtest/gtest.h>

#include <optional>

namespace nemba::test {

// The error that reading `json` as T fails with; none (and a test failure) when it reads.
template<typename T>
std::optional<DecodingError> decodingFailure(const QByteArray &json)
{
    try {
        (void)decodeJson<T>(json);
    } catch (const DecodingError &error) {
        return error;
    }
    ADD_FAILURE() << "read without error: " << json.toStdString();
    return std::nullopt;
}

struct FailureCase
{
    const char *json;
    DecodingError::Kind kind;
    const char *path;
};

// Checks that each case fails with its kind at its coding path.
template<typename T, size_t N>
void expectFailures(const FailureCase (&cases)[N])
{
    for (const FailureCase &c : cases) {
        const auto error = decodingFailure<T>(QByteArray(c.json));
        if (!error)
            continue;
        EXPECT_EQ(error->kind(), c.kind) << c.json;
        EXPECT_EQ(error->pathText(), QString::fromUtf8(c.path)) << c.json;
    }
}

} // namespace nemba::test
