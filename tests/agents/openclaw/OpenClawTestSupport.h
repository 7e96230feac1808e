#pragma once

#include "AsyncTestSupport.h"
#include "FakeOpenClawGateway.h"
#include "OpenClawConnection.h"
#include "TestSupport.h"

#include "BackendError.h"
#include "foundation/system/Crypto.h"
#include "foundation/time/ManualClock.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace nemba::test {

// The object a JSON text holds (empty when it holds none).
inline QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// A fixed identity, so tests never touch a keyring.
inline OpenClawDeviceIdentity testIdentity()
{
    return *OpenClawDeviceIdentity::fromPrivateKey(QByteArray(32, '\x07'));
}

inline OpenClawIdentitySource fixedIdentity()
{
    return [] { return testIdentity(); };
}

// The sentence a failed task ended with.
inline QString errorText(const std::exception_ptr &error)
{
    return error ? describeError(error) : QString();
}

template<typename T>
QString waitError(const std::shared_ptr<Observed<T>> &observed)
{
    EXPECT_TRUE(waitUntil([&] { return observed->done; }));
    EXPECT_TRUE(observed->error);
    return errorText(observed->error);
}

template<typename T>
void waitDone(const std::shared_ptr<Observed<T>> &observed)
{
    EXPECT_TRUE(waitUntil([&] { return observed->done; }));
    EXPECT_FALSE(observed->error) << errorText(observed->error).toStdString();
}

} // namespace nemba::test
