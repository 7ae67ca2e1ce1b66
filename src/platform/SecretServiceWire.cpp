/*
 * Marshals a Secret to and from the D-Bus (oayays) structure and registers Secret, SecretsByItem
 * and Attributes with QtDBus once per process.
 */
#include "platform/SecretServiceWire.h"

#include <QDBusMetaType>

namespace varrow::platform::secretService {

QDBusArgument& operator<<(QDBusArgument& argument, const Secret& secret)
{
    argument.beginStructure();
    // The field order follows the (oayays) signature, and the reading operator below must use the
    // same order.
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Secret& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

void registerTypes()
{
    // The lambda runs once per process under C++'s thread-safe static initialisation, so later
    // calls do nothing.
    static const bool registered = [] {
        qDBusRegisterMetaType<Secret>();
        qDBusRegisterMetaType<SecretsByItem>();
        qDBusRegisterMetaType<Attributes>();
        return true;
    }();
    (void)registered;
}

} // namespace varrow::platform::secretService
