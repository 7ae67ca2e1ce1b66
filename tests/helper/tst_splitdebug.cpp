#include "base/Ed25519.h"
#include "core/update/VarrowNubelTrust.h"
#include "platform/ProcessRunner.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <elf.h>

using namespace varrow;

namespace {

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The sections of a 64-bit ELF file by name, each with its bytes (none for a section that
// occupies no space in the file); nothing for anything else.
std::optional<QHash<QByteArray, QByteArray>> sectionsOf(const QByteArray& file)
{
    Elf64_Ehdr header{};
    if (file.size() < qsizetype(sizeof header)) {
        return std::nullopt;
    }
    std::memcpy(&header, file.constData(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shstrndx >= header.e_shnum ||
        header.e_shoff + quint64(header.e_shnum) * sizeof(Elf64_Shdr) > quint64(file.size())) {
        return std::nullopt;
    }
    QList<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), file.constData() + header.e_shoff,
                header.e_shnum * sizeof(Elf64_Shdr));
    const auto bytesOf = [&file](const Elf64_Shdr& section) {
        if (section.sh_type == SHT_NOBITS ||
            section.sh_offset + section.sh_size > quint64(file.size())) {
            return QByteArray();
        }
        return file.mid(qsizetype(section.sh_offset), qsizetype(section.sh_size));
    };
    const QByteArray names = bytesOf(sections[header.e_shstrndx]);
    QHash<QByteArray, QByteArray> result;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_name < quint64(names.size())) {
            result.insert(QByteArray(names.constData() + section.sh_name), bytesOf(section));
        }
    }
    return result;
}

// The CRC-32 a debug link carries (the one of zlib and gzip).
quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= static_cast<unsigned char>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

bool hasDebugInformation(const QHash<QByteArray, QByteArray>& sections)
{
    return std::any_of(sections.keyBegin(), sections.keyEnd(), [](const QByteArray& name) {
        return name.startsWith(".debug_") || name == ".symtab";
    });
}

// The variables of this process's environment that the programs run here need.
QList<QPair<QString, QString>> passedEnvironment(const QList<const char*>& names)
{
    QList<QPair<QString, QString>> environment;
    for (const char* name : names) {
        if (qEnvironmentVariableIsSet(name)) {
            environment.append({QString::fromLatin1(name), qEnvironmentVariable(name)});
        }
    }
    return environment;
}

const QList<const char*> sanitizerOptions = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

platform::ProcessResult run(const QString& program, const QStringList& arguments,
                            QList<QPair<QString, QString>> environment,
                            const QString& workingDirectory = {})
{
    platform::ProcessRequest request;
    request.program = program;
    request.arguments = arguments;
    request.environment = std::move(environment);
    request.workingDirectory = workingDirectory;
    request.captureStandardError = true;
    request.timeLimit = std::chrono::minutes(2);
    return platform::runProcess(request);
}

// What the release build does to each program of its bundle (src/desktop/split-debug.cmake).
platform::ProcessResult splitDebug(const QString& program, const QString& debugFile)
{
    return run(qEnvironmentVariable("VARROW_CMAKE"),
               {
                   QStringLiteral("-DPROGRAM=") + program,
                   QStringLiteral("-DDEBUG_FILE=") + debugFile,
                   QStringLiteral("-DOBJCOPY=") + qEnvironmentVariable("VARROW_OBJCOPY"),
                   QStringLiteral("-DSTRIP=") + qEnvironmentVariable("VARROW_STRIP"),
                   QStringLiteral("-P"),
                   qEnvironmentVariable("VARROW_SOURCE_DIR") +
                       QStringLiteral("/src/desktop/split-debug.cmake"),
               },
               {{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}});
}

} // namespace

// What the release build does to the programs of its bundle, done here to this build's helper
// program: the full release build is not needed to show it.
class TestSplitDebug : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void strippedProgramNamesItsDebugFile();
    void releaseBundlePassesTheHelpersCheck();
};

void TestSplitDebug::strippedProgramNamesItsDebugFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = dir.filePath("bundle/Varrow.app/Contents/Helpers/VarrowNubelHelper");
    const QString debugFile = dir.filePath("bundle/debug/VarrowNubelHelper.debug");
    QVERIFY(QDir().mkpath(QFileInfo(program).path()));
    QVERIFY(QFile::copy(qEnvironmentVariable("VARROW_NUBEL_HELPER"), program));
    const auto built = sectionsOf(contentOf(program));
    QVERIFY(built);
    QVERIFY2(built->contains(".debug_info"), "the test build's helper carries debug information");

    const platform::ProcessResult splitResult = splitDebug(program, debugFile);
    QVERIFY2(splitResult.succeeded(), splitResult.standardError.constData());

    // The program keeps no debug information or symbol table, only the link to its debug file:
    // that file's name and CRC.
    const auto stripped = sectionsOf(contentOf(program));
    QVERIFY(stripped);
    QVERIFY(!hasDebugInformation(*stripped));
    const QByteArray link = stripped->value(".gnu_debuglink");
    QVERIFY(link.size() >= 8 && link.size() % 4 == 0);
    QCOMPARE(QByteArray(link.constData()), QByteArray("VarrowNubelHelper.debug"));
    quint32 linkedCrc = 0;
    std::memcpy(&linkedCrc, link.constData() + link.size() - 4, 4);
    QCOMPARE(qFromLittleEndian(linkedCrc), crc32(contentOf(debugFile)));

    // The debug file holds what was taken out.
    const auto debug = sectionsOf(contentOf(debugFile));
    QVERIFY(debug);
    QVERIFY(debug->contains(".debug_info") && debug->contains(".symtab"));
    QVERIFY(!debug->value(".debug_info").isEmpty());

    // And the stripped program still runs: without arguments it reports its one failure line.
    const platform::ProcessResult ran =
        run(program, {}, passedEnvironment(QList<const char*>{"PATH", "HOME"} + sanitizerOptions));
    QCOMPARE(ran.exitCode, std::optional<int>(1));
    QCOMPARE(ran.standardError, QByteArray("Varrow Nubel helper operation failed.\n"));
}

// The bundle the release preset lays out, with this build's programs in it: its Info.plist as the
// release configuration makes it, both programs stripped, sealed as the build seals. The helper in
// it must accept it, or a release could never update itself.
void TestSplitDebug::releaseBundlePassesTheHelpersCheck()
{
    QFile keyFile(qEnvironmentVariable("VARROW_BUNDLE_SIGNING_KEY_FILE"));
    QVERIFY2(keyFile.open(QIODevice::ReadOnly), qPrintable(keyFile.fileName()));
    if (!VarrowNubelTrust::trustedReleaseKeys().contains(
            crypto::Ed25519PrivateKey::fromPem(keyFile.readAll()).publicKey())) {
        QSKIP("this build trusts other keys than the one it signs with");
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    // Configured only: the release configuration makes the Info.plist its bundle carries.
    const QString releaseBuild = dir.filePath(QStringLiteral("release-build"));
    const QString source = qEnvironmentVariable("VARROW_SOURCE_DIR");
    QList<QPair<QString, QString>> environment = passedEnvironment({"PATH"});
    environment.append({QStringLiteral("HOME"), dir.path()});
    const platform::ProcessResult configured =
        run(qEnvironmentVariable("VARROW_CMAKE"),
            {QStringLiteral("-S"), source, QStringLiteral("--preset"), QStringLiteral("release"),
             QStringLiteral("-B"), releaseBuild},
            environment, source);
    QVERIFY2(configured.succeeded(), configured.standardError.constData());

    const QString bundle = dir.filePath(QStringLiteral("bundle/Varrow.app"));
    const QString debug = dir.filePath(QStringLiteral("bundle/debug"));
    for (const auto& [variable, inside] :
         {std::pair{"VARROW_DESKTOP", QStringLiteral("MacOS/VarrowDesktop")},
          std::pair{"VARROW_NUBEL_HELPER", QStringLiteral("Helpers/VarrowNubelHelper")}}) {
        const QString program = bundle + QStringLiteral("/Contents/") + inside;
        QVERIFY(QDir().mkpath(QFileInfo(program).path()));
        QVERIFY(QFile::copy(qEnvironmentVariable(variable), program));
        const platform::ProcessResult split =
            splitDebug(program, debug + QLatin1Char('/') + QFileInfo(program).fileName() +
                                    QStringLiteral(".debug"));
        QVERIFY2(split.succeeded(), split.standardError.constData());
    }
    QVERIFY(QFile::copy(releaseBuild + QStringLiteral("/src/desktop/Info.plist"),
                        bundle + QStringLiteral("/Contents/Info.plist")));
    const platform::ProcessResult sealed =
        run(qEnvironmentVariable("VARROW_SIGN_BUNDLE"),
            {QStringLiteral("--team"), VarrowNubelTrust::developerIDTeam(), QStringLiteral("--key"),
             keyFile.fileName(), bundle},
            passedEnvironment(QList<const char*>{"PATH"} + sanitizerOptions));
    QVERIFY2(sealed.succeeded(), sealed.standardError.constData());

    const QString home = dir.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    environment = passedEnvironment(sanitizerOptions);
    environment.append({QStringLiteral("HOME"), home});
    environment.append({QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")});
    const platform::ProcessResult verified =
        run(bundle + QStringLiteral("/Contents/Helpers/VarrowNubelHelper"),
            {QStringLiteral("verify"), bundle}, environment);
    QCOMPARE(verified.standardError, QByteArray());
    QCOMPARE(verified.standardOutput,
             QByteArray("Varrow staged bundle verified and unregistered from LaunchServices.\n"));
    QCOMPARE(verified.exitCode, std::optional<int>(0));
}

QTEST_GUILESS_MAIN(TestSplitDebug)
#include "tst_splitdebug.moc"
