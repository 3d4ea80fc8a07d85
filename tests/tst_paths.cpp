/*
 * Tests the path helpers from paths.h: joining a name onto the config folder, the paths built on
 * the data location, which stored game data path is accepted, reading the game's name from a
 * config file, and whether two default settings objects share values. initTestCase sets the shared
 * globals once (config folder, platform string, data location), and every later case reads them.
 * gameName installs a game config for one row and clears it again before the settings object dies.
 */
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "paths.h"

class tst_Paths : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void configFilePath_data();
    void configFilePath();
    void dataLocationPaths();
    void gameDataPath_data();
    void gameDataPath();
    void gameName_data();
    void gameName();
    void settingsObjectsShareValues();

private:
    QTemporaryDir m_dir;
};

void tst_Paths::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The accessors return references that are assigned through. The trailing slash is needed
    // because the name is joined by plain concatenation.
    Paths::configFolder() = QStringLiteral("/opt/game/game_config/");
    Paths::platformString() = QStringLiteral("win");
    Paths::dataLocation() = QStringLiteral("/home/player/.local/share/Kelvane/Zandor");
}

void tst_Paths::configFilePath_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::newRow("plain name") << "frame.png"
                                << "/opt/game/game_config/frame.png";
    QTest::newRow("empty name: the folder itself") << ""
                                                   << "/opt/game/game_config/";
    // Nothing is normalised: "/frame.png" yields a double slash, and backslashes pass through
    // unchanged.
    QTest::newRow("leading slash doubles") << "/frame.png"
                                           << "/opt/game/game_config//frame.png";
    QTest::newRow("subfolders pass") << "skin/a/b.png"
                                     << "/opt/game/game_config/skin/a/b.png";
    QTest::newRow("backslashes pass") << "skin\\b.png"
                                      << "/opt/game/game_config/skin\\b.png";
}

void tst_Paths::configFilePath()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    QCOMPARE(::configFilePath(name), path);
}

void tst_Paths::dataLocationPaths()
{
    QCOMPARE(torrentFilePath(), QStringLiteral("/home/player/.local/share/Kelvane/Zandor/game.torrent"));
    QCOMPARE(defaultGameDataPath(), QStringLiteral("/home/player/.local/share/Kelvane/Zandor/game_data"));
    QCOMPARE(platformName(), QStringLiteral("win"));
}

void tst_Paths::gameDataPath_data()
{
    // An invalid QVariant means the key is never written, which differs from storing an empty
    // string.
    QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
    QTest::addColumn<QString>("path");
    const QString fallback = QStringLiteral("/home/player/.local/share/Kelvane/Zandor/game_data");
    QTest::newRow("nothing stored") << QVariant() << fallback;
    QTest::newRow("empty") << QVariant(QString()) << fallback;
    // Only an absolute path is kept, byte for byte; relative paths, "." and "~/games" all fall
    // back to the data location plus "/game_data".
    QTest::newRow("relative") << QVariant(QStringLiteral("games/zandor")) << fallback;
    QTest::newRow("dot") << QVariant(QStringLiteral(".")) << fallback;
    QTest::newRow("home shorthand") << QVariant(QStringLiteral("~/games")) << fallback;
    QTest::newRow("absolute, unchanged") << QVariant(QStringLiteral("/games//zandor/")) << "/games//zandor/";
    QTest::newRow("root") << QVariant(QStringLiteral("/")) << "/";
}

void tst_Paths::gameDataPath()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, path);
    QSettings settings(m_dir.filePath(QStringLiteral("launcher.conf")), QSettings::IniFormat);
    // Every row reuses one file in m_dir, so without clear() an earlier row's value would still
    // answer the "nothing stored" row.
    settings.clear();
    if (stored.isValid())
        settings.setValue(QStringLiteral("bt/datapath"), stored);
    QCOMPARE(::gameDataPath(settings), path);
}

void tst_Paths::gameName_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("name");
    QTest::newRow("named") << QByteArray("[global]\nname=Zandor Online\n") << "Zandor Online";
    QTest::newRow("no name") << QByteArray("[global]\nchannel=http://x/\n") << "";
    // Unreadable contents give an empty name rather than failing the call.
    QTest::newRow("not INI at all") << QByteArray("\x01\x02garbage") << "";
}

void tst_Paths::gameName()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, name);
    // Each row writes a file named after its data tag, so no row reads another row's contents.
    const QString file = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".cfg");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(contents);
    f.close();
    QSettings config(file, QSettings::IniFormat);
    // gameConfig() must hand back this same pointer; it is reset to nullptr before config goes out
    // of scope.
    Paths::setGameConfig(&config);
    QCOMPARE(::gameName(), name);
    QCOMPARE(gameConfig(), &config);
    Paths::setGameConfig(nullptr);
}

// The relocation relies on a value written through one settings object reading back at once
// through another one made earlier.
void tst_Paths::settingsObjectsShareValues()
{
    // These names fix where default-constructed QSettings store values, so both objects below open
    // the same store.
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvane"));
    QCoreApplication::setApplicationName(QStringLiteral("PathsTest"));
    QSettings reader;
    QSettings writer;
    writer.setValue(QStringLiteral("bt/datapath"), QStringLiteral("/new/place"));
    QCOMPARE(reader.value(QStringLiteral("bt/datapath")).toString(), QStringLiteral("/new/place"));
}

// Runs under a QCoreApplication, since no case needs widgets.
QTEST_GUILESS_MAIN(tst_Paths)
#include "tst_paths.moc"
