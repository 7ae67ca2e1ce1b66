#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QMap>
#include <QMetaType>
#include <QString>

// The freedesktop Secret Service on the session bus: its names, and a secret as it travels.
namespace varrow::platform::secretService {

inline constexpr char serviceName[] = "org.freedesktop.secrets";
inline constexpr char servicePath[] = "/org/freedesktop/secrets";
inline constexpr char serviceInterface[] = "org.freedesktop.Secret.Service";
inline constexpr char collectionInterface[] = "org.freedesktop.Secret.Collection";
inline constexpr char itemInterface[] = "org.freedesktop.Secret.Item";
inline constexpr char sessionInterface[] = "org.freedesktop.Secret.Session";
inline constexpr char propertiesInterface[] = "org.freedesktop.DBus.Properties";
// The path that stands for none: no prompt needed, no collection under an alias.
inline constexpr char noObject[] = "/";

// Item attributes, a{ss}.
using Attributes = QMap<QString, QString>;

// A secret, (oayays): the session it is encoded for, the parameters of the session's algorithm
// (the initialisation vector, or nothing in a plain session), the encoded value and its content
// type.
struct Secret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// Secrets by item, a{o(oayays)}, as GetSecrets answers.
using SecretsByItem = QMap<QDBusObjectPath, Secret>;

QDBusArgument& operator<<(QDBusArgument& argument, const Secret& secret);
const QDBusArgument& operator>>(const QDBusArgument& argument, Secret& secret);

// Makes the types above known to QtDBus; any thread, any number of times.
void registerTypes();

} // namespace varrow::platform::secretService

Q_DECLARE_METATYPE(varrow::platform::secretService::Secret)
