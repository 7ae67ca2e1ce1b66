#pragma once

#include "platform/LoginItemControl.h"

#include <QStringList>

namespace varrow::test {

// A login item that records what it was asked and is never registered.
class FakeLoginItem final : public platform::LoginItemControl {
public:
    mutable int statusReads = 0;
    QStringList calls;

    platform::LoginItemStatus status() const override
    {
        ++statusReads;
        return platform::LoginItemStatus::notRegistered;
    }
    void registerItem() override { calls << QStringLiteral("register"); }
    void unregisterItem() override { calls << QStringLiteral("unregister"); }
};

} // namespace varrow::test
