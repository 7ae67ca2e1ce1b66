// Another start of the program as far as the single-instance channel is concerned:
//   single_instance_peer <directory> <name> <peer uid|self> [encoded URL...]
// Prints its role; as the primary instance it then prints "url <encoded>" and "activated" for
// what it receives until it is terminated.
#include "platform/SingleInstanceChannel.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

using varrow::platform::SingleInstanceChannel;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 4) {
        std::fputs("usage: single_instance_peer <directory> <name> <peer uid|self> [URL...]\n",
                   stderr);
        return 2;
    }
    SingleInstanceChannel::Settings settings;
    settings.directory = arguments[1];
    settings.name = arguments[2];
    if (arguments[3] != QLatin1String("self")) {
        settings.peerUid = arguments[3].toUInt();
    }
    settings.handOffTimeLimit = std::chrono::seconds(20);
    QList<QUrl> urls;
    for (qsizetype i = 4; i < arguments.size(); ++i) {
        urls.append(QUrl::fromEncoded(arguments[i].toUtf8(), QUrl::StrictMode));
    }

    SingleInstanceChannel channel(settings);
    QTextStream out(stdout);
    switch (channel.start(urls)) {
    case SingleInstanceChannel::Role::primary:
        QObject::connect(&channel, &SingleInstanceChannel::urlReceived, [&out](const QUrl& url) {
            out << "url " << url.toEncoded() << '\n' << Qt::flush;
        });
        QObject::connect(&channel, &SingleInstanceChannel::activationRequested, [&out] {
            out << "activated\n" << Qt::flush;
        });
        out << "primary\n" << Qt::flush;
        return app.exec();
    case SingleInstanceChannel::Role::handedOff: out << "handed-off\n" << Qt::flush; return 0;
    case SingleInstanceChannel::Role::unreachable:
        out << "unreachable " << channel.lastError() << '\n' << Qt::flush;
        return 3;
    case SingleInstanceChannel::Role::standalone:
        out << "standalone " << channel.lastError() << '\n' << Qt::flush;
        return 4;
    }
    return 1;
}
