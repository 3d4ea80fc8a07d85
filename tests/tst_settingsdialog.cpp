/*
 * Drives the settings dialog through its widgets against a settings file under a temporary config
 * home. It checks what show() loads, what accept() writes and in which order around
 * moveGameDataRequested, and what reject() leaves alone. main() tries to enter a private mount
 * namespace and points XDG_CONFIG_HOME at a fresh folder before QApplication exists. initTestCase
 * then fixes the application names, the data location and widget-based dialogs, and init() empties
 * the store before each test slot. Modal windows that selectPath() opens are answered by a
 * ModalDriver, whose timer polls for the active modal widget and runs one scripted step per
 * window.
 */
#include <QtTest>

#include <functional>

#include <QCheckBox>
#include <QCommandLinkButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>

#include "paths.h"
#include "privatemounts.h"
#include "settingsdialog.h"

namespace {
// Set by main(): the process runs in a mount namespace of its own, where it may mount a
// read-only file system for the folder that is not writable (root may write anywhere else).
bool s_privateMounts = false;

// These two names decide the settings file path; settingsFile() rebuilds the same path from these
// strings, so a change here moves both together.
const QString kOrganization = QStringLiteral("Kelvane");
const QString kApplication = QStringLiteral("Zandor");

// Every modal window that opens over the settings dialog (the folder chooser, the message
// boxes) is recorded and answered by the next scripted step; one that nothing expects is
// rejected, so a wrong turn fails the test instead of hanging it.
class ModalDriver : public QObject
{
public:
    // Snapshot of one modal window, taken when poll() acts on it. The message box fields stay
    // empty for a chooser, and the chooser fields keep their defaults for a message box.
    struct Seen
    {
        QString className;
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString directory;
        bool showDirsOnly = false;
        QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
    };
    using Step = std::function<void(QWidget *)>;

    // Polling starts at once, every 10 ms. The timer also fires inside the nested event loop of a
    // modal window's exec(), so the driver can act while the click that opened the window has not
    // yet returned.
    explicit ModalDriver(QList<Step> steps) : m_steps(std::move(steps))
    {
        connect(&m_timer, &QTimer::timeout, this, &ModalDriver::poll);
        m_timer.start(10);
    }

    // One entry per modal window acted on, in the order they appeared; tests compare its size with
    // the number of windows they expect.
    QList<Seen> seen;
    // Zero after a run means each scripted step met a window.
    int pendingSteps() const { return m_steps.size(); }

    // Steps
    static Step choose(const QString &path)
    {
        // Types the path into the chooser's file name field and accepts, so the chooser returns
        // that path as if it had been picked. A failed QVERIFY here only returns from the lambda,
        // leaving the window open.
        return [path](QWidget *w) {
            auto *chooser = qobject_cast<QFileDialog *>(w);
            QVERIFY(chooser);
            // This object name belongs to the widget-based chooser, which exists only because
            // initTestCase turns native dialogs off.
            auto *name = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(path);
            // QFileDialog keeps accept() protected; it is QDialog's public slot all the same.
            static_cast<QDialog *>(chooser)->accept();
        };
    }
    static Step cancel()
    {
        // Rejects whichever dialog is on top; the chooser then closes with no path.
        return [](QWidget *w) { qobject_cast<QDialog *>(w)->reject(); };
    }
    static Step pressOk()
    {
        return [](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            QVERIFY(box);
            // Only a box with a single button is answered; a box offering a choice fails the test.
            QCOMPARE(box->buttons().size(), 1);
            box->button(QMessageBox::Ok)->click();
        };
    }

private:
    void poll()
    {
        // The settings dialog is itself the active modal widget once shown, so it is skipped and
        // each tick handles only a window opened over it.
        QWidget *w = QApplication::activeModalWidget();
        // A window not yet visible is left for a later tick, so its title and fields are read only
        // after it is shown.
        if (!w || !w->isVisible() || qobject_cast<SettingsDialog *>(w))
            return;
        Seen s;
        s.className = QString::fromLatin1(w->metaObject()->className());
        s.title = w->windowTitle();
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            s.text = box->text();
            s.icon = box->icon();
        }
        if (auto *chooser = qobject_cast<QFileDialog *>(w)) {
            s.directory = chooser->directory().absolutePath();
            s.showDirsOnly = chooser->testOption(QFileDialog::ShowDirsOnly);
            s.fileMode = chooser->fileMode();
        }
        seen << s;
        // With no step left, the window is still recorded and then rejected, so an unexpected
        // window shows up as an extra entry in seen and closes instead of blocking exec().
        if (m_steps.isEmpty()) {
            qobject_cast<QDialog *>(w)->reject();
            return;
        }
        // The step is removed before it runs, so a window the step itself opens is handed to the
        // next step on a later tick.
        m_steps.takeFirst()(w);
    }

    QList<Step> m_steps;
    // Owned by the driver, so polling stops when the driver leaves scope at the end of a test
    // slot.
    QTimer m_timer;
};

// Reads the store through a fresh object, as another component would.
QVariant stored(const QString &key)
{
    // Each call builds its own default QSettings from the organization and application names, so
    // the value read comes from the store and not from an object a test is holding.
    return QSettings().value(key);
}
} // namespace

// The settings dialog against a real settings file in a temporary home: what show() loads,
// what OK writes and in which order around the relocation request, what Cancel leaves alone,
// and how selectPath() takes or refuses a folder.
class tst_SettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void defaultsWithNothingStored();
    void storedValuesShownAndWrittenBack_data();
    void storedValuesShownAndWrittenBack();
    void unchangedFolderWritesNoPath_data();
    void unchangedFolderWritesNoPath();
    void unusableStoredFolderReadsAsDefault_data();
    void unusableStoredFolderReadsAsDefault();
    void changedFolderRequestsRelocationFirst();
    void cancelWritesNothing();
    void debugButtonRequestsReport();
    void buttonConnectionReloads();
    void selectPath_data();
    void selectPath();

private:
    QString settingsFile() const;
    // Looks up a dialog widget by object name and type; it returns null when no child matches
    // both.
    template<typename T> static T *child(SettingsDialog &dialog, const char *name)
    {
        return dialog.findChild<T *>(QLatin1String(name));
    }

    // Holds the data location for the whole run and is removed with the test object.
    QTemporaryDir m_dir;
};

void tst_SettingsDialog::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QCoreApplication::setOrganizationName(kOrganization);
    QCoreApplication::setApplicationName(kApplication);
    // dataLocation() is assignable, so the dialog's default folder becomes data/game_data under
    // this temporary folder, as defaultsWithNothingStored checks.
    Paths::dataLocation() = m_dir.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(Paths::dataLocation()));
    // The widget-based chooser, which the test can drive.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
}

// Runs before every test slot: clearing and syncing keeps values from leaking between slots and
// data rows.
void tst_SettingsDialog::init()
{
    QSettings settings;
    settings.clear();
    settings.sync();
    // The file name comparison below confirms the store is the file under the XDG_CONFIG_HOME set
    // in main().
    QCOMPARE(settings.status(), QSettings::NoError);
    // The store is a real file in the temporary home.
    QCOMPARE(QFileInfo(settings.fileName()).absoluteFilePath(), settingsFile());
}

QString tst_SettingsDialog::settingsFile() const
{
    // Builds config home / organization / application.conf. Tests open this path with IniFormat so
    // they read what reached the disk, apart from any QSettings object the dialog uses.
    return QDir(qEnvironmentVariable("XDG_CONFIG_HOME"))
        .absoluteFilePath(kOrganization + "/" + kApplication + ".conf");
}

// With an empty store the dialog shows its built-in values: seeding and µTP on, both limits off
// with disabled spin boxes at 128, 32 connections, and the default folder.
void tst_SettingsDialog::defaultsWithNothingStored()
{
    SettingsDialog dialog;
    QVERIFY(!dialog.isVisible());
    dialog.show();
    QVERIFY(dialog.isVisible());
    // show() makes the dialog the active modal widget, which ModalDriver::poll relies on to skip
    // it.
    QCOMPARE(QApplication::activeModalWidget(), &dialog);

    QVERIFY(child<QCheckBox>(dialog, "seedCheckBox")->isChecked());
    QCOMPARE(child<QLineEdit>(dialog, "dataPathEdit")->text(),
        QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("data/game_data"))));
    QVERIFY(!child<QCheckBox>(dialog, "downloadCheckBox")->isChecked());
    QVERIFY(!child<QCheckBox>(dialog, "uploadCheckBox")->isChecked());
    QVERIFY(!child<QSpinBox>(dialog, "downloadSpin")->isEnabled());
    QVERIFY(!child<QSpinBox>(dialog, "uploadSpin")->isEnabled());
    QCOMPARE(child<QSpinBox>(dialog, "downloadSpin")->value(), 128);
    QCOMPARE(child<QSpinBox>(dialog, "uploadSpin")->value(), 128);
    QCOMPARE(child<QSpinBox>(dialog, "connectionsSpin")->value(), 32);
    QVERIFY(child<QCheckBox>(dialog, "utpCheckBox")->isChecked());

    // Showing writes nothing; OK writes every key but the unchanged folder.
    QVERIFY(QSettings().allKeys().isEmpty());
    // OK runs accept(), which writes every key it manages except bt/datapath, because the field
    // still shows the default folder.
    child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // Opened by path as INI, so the comparison reads the disk, not a cached settings object.
    QSettings file(settingsFile(), QSettings::IniFormat);
    QStringList keys = file.allKeys();
    keys.sort();
    QCOMPARE(keys,
        QStringList({ "bt/connections_limit_value", "bt/download_limit_enabled", "bt/download_limit_value",
            "bt/seed_enabled", "bt/upload_limit_enabled", "bt/upload_limit_value", "bt/utp_enabled" }));
    QCOMPARE(file.value("bt/seed_enabled").toBool(), true);
    QCOMPARE(file.value("bt/download_limit_enabled").toBool(), false);
    QCOMPARE(file.value("bt/upload_limit_enabled").toBool(), false);
    QCOMPARE(file.value("bt/download_limit_value").toInt(), 128);
    QCOMPARE(file.value("bt/upload_limit_value").toInt(), 128);
    QCOMPARE(file.value("bt/connections_limit_value").toInt(), 32);
    QCOMPARE(file.value("bt/utp_enabled").toBool(), true);
}

// Each row stores one key, then names the widget that shows it and the value expected there and
// written back. The clamped rows store a value outside the spin box range, so the spin box limits
// decide both the display and the saved value. For example, upload 10 shows 32, and 500
// connections shows 256.
void tst_SettingsDialog::storedValuesShownAndWrittenBack_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QVariant>("shown");

    QTest::newRow("seeding off") << "bt/seed_enabled" << QVariant(false) << "seedCheckBox" << QVariant(false);
    QTest::newRow("µTP off") << "bt/utp_enabled" << QVariant(false) << "utpCheckBox" << QVariant(false);
    QTest::newRow("download limited")
        << "bt/download_limit_enabled" << QVariant(true) << "downloadCheckBox" << QVariant(true);
    QTest::newRow("upload limited") << "bt/upload_limit_enabled" << QVariant(true) << "uploadCheckBox"
                                    << QVariant(true);
    QTest::newRow("upload 4096") << "bt/upload_limit_value" << QVariant(4096) << "uploadSpin"
                                 << QVariant(4096);
    QTest::newRow("upload 10 clamped")
        << "bt/upload_limit_value" << QVariant(10) << "uploadSpin" << QVariant(32);
    QTest::newRow("download 2000000 clamped")
        << "bt/download_limit_value" << QVariant(2000000) << "downloadSpin" << QVariant(1000000);
    QTest::newRow("connections 500 clamped")
        << "bt/connections_limit_value" << QVariant(500) << "connectionsSpin" << QVariant(256);
    QTest::newRow("connections 3 clamped")
        << "bt/connections_limit_value" << QVariant(3) << "connectionsSpin" << QVariant(8);
}

void tst_SettingsDialog::storedValuesShownAndWrittenBack()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QString, widget);
    QFETCH(QVariant, shown);
    {
        // Scoped so that this settings object is destroyed, and its value written, before the
        // dialog reads the store.
        QSettings settings;
        settings.setValue(key, value);
    }
    SettingsDialog dialog;
    dialog.show();
    QObject *w = dialog.findChild<QObject *>(widget);
    QVERIFY(w);
    // Check box rows compare the checked state; any other widget is taken to be a spin box.
    if (auto *box = qobject_cast<QCheckBox *>(w)) {
        QCOMPARE(box->isChecked(), shown.toBool());
        // A limit's box also enables its spin box.
        if (widget == QLatin1String("downloadCheckBox"))
            QCOMPARE(child<QSpinBox>(dialog, "downloadSpin")->isEnabled(), shown.toBool());
        if (widget == QLatin1String("uploadCheckBox"))
            QCOMPARE(child<QSpinBox>(dialog, "uploadSpin")->isEnabled(), shown.toBool());
    } else {
        QCOMPARE(qobject_cast<QSpinBox *>(w)->value(), shown.toInt());
    }

    // The written value must equal the shown one, so a clamped row proves that the clamped number
    // is saved, not the stored one.
    dialog.accept();
    QSettings file(settingsFile(), QSettings::IniFormat);
    // The type of the expected value chooses how the file value is read, because INI storage gives
    // back text that toBool and toInt convert.
    if (shown.userType() == QMetaType::Bool)
        QCOMPARE(file.value(key).toBool(), shown.toBool());
    else
        QCOMPARE(file.value(key).toInt(), shown.toInt());
}

// The folder field names the stored folder in another spelling: OK leaves bt/datapath alone.
void tst_SettingsDialog::unchangedFolderWritesNoPath_data()
{
    // Each row spells the same folder in another way: a trailing separator, doubled separators or
    // dot segments. exists creates the folder first, so the spelling must compare equal both on
    // disk and off it.
    QTest::addColumn<bool>("storePath");
    QTest::addColumn<QString>("storedPath");
    QTest::addColumn<QString>("fieldText");
    QTest::addColumn<bool>("exists");

    const QString game = m_dir.filePath(QStringLiteral("data/game_data"));
    const QString other = m_dir.filePath(QStringLiteral("games/zandor"));
    QTest::newRow("nothing stored, default shown")
        << false << QString() << QDir::toNativeSeparators(game) << false;
    QTest::newRow("nothing stored, trailing separator") << false << QString() << QString(game + "/") << false;
    QTest::newRow("same text") << true << other << other << false;
    QTest::newRow("trailing separator in the field") << true << other << other + "/" << false;
    QTest::newRow("trailing separator stored") << true << other + "/" << other << false;
    QTest::newRow("doubled separators")
        << true << other << QString(other).replace("/games/", "//games//") << false;
    // x is never created here, so this spelling matches only if the path text is cleaned, not if
    // it is resolved on disk.
    QTest::newRow("dot segments") << true << other << m_dir.filePath("games/./x/../zandor") << false;
    QTest::newRow("existing, trailing separator") << true << other << other + "/" << true;
    QTest::newRow("existing, doubled separators")
        << true << other + "/" << QString(other).replace("/games/", "//games/") << true;
}

void tst_SettingsDialog::unchangedFolderWritesNoPath()
{
    QFETCH(bool, storePath);
    QFETCH(QString, storedPath);
    QFETCH(QString, fieldText);
    QFETCH(bool, exists);
    if (storePath)
        QSettings().setValue("bt/datapath", storedPath);
    // The folder made on disk is the one the dialog holds as current: the stored text as given, or
    // the default when nothing is stored.
    const QString folder = storePath ? storedPath : defaultGameDataPath();
    if (exists)
        QVERIFY(QDir().mkpath(folder));
    // Removes games after each row, so a folder created by an exists row cannot make a later row's
    // folder exist.
    auto removeFolder = qScopeGuard([&] { QDir(m_dir.filePath("games")).removeRecursively(); });

    SettingsDialog dialog;
    dialog.show();
    child<QLineEdit>(dialog, "dataPathEdit")->setText(fieldText);
    QSignalSpy move(&dialog, &SettingsDialog::moveGameDataRequested);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.accept();
    // No relocation is requested and accepted fires once, so an equal spelling counts as no
    // change.
    QCOMPARE(move.size(), 0);
    QCOMPARE(accepted.size(), 1);
    QSettings file(settingsFile(), QSettings::IniFormat);
    // The key is present only if the row stored it, and it keeps its stored spelling; other + "/"
    // keeps its trailing separator.
    QCOMPARE(file.contains("bt/datapath"), storePath);
    if (storePath)
        QCOMPARE(file.value("bt/datapath").toString(), storedPath);
    // The other keys are still written, which shows accept() ran its normal writes.
    QVERIFY(file.contains("bt/seed_enabled"));
}

// A stored folder that is empty or relative names no place the player chose: the dialog shows
// the default folder, and a new folder moves the data from there.
void tst_SettingsDialog::unusableStoredFolderReadsAsDefault_data()
{
    QTest::addColumn<QString>("storedPath");
    QTest::newRow("empty") << QString();
    QTest::newRow("relative") << QStringLiteral("games/zandor");
}

void tst_SettingsDialog::unusableStoredFolderReadsAsDefault()
{
    QFETCH(QString, storedPath);
    // An empty string is still stored as a key, so the dialog meets a value that is present but
    // unusable.
    QSettings().setValue("bt/datapath", storedPath);
    const QString defaultFolder = m_dir.filePath(QStringLiteral("data/game_data"));
    const QString newFolder = m_dir.filePath(QStringLiteral("chosen"));

    SettingsDialog dialog;
    QSignalSpy move(&dialog, &SettingsDialog::moveGameDataRequested);
    dialog.show();
    QCOMPARE(child<QLineEdit>(dialog, "dataPathEdit")->text(), QDir::toNativeSeparators(defaultFolder));
    // Accepting while the default is shown neither moves data nor rewrites the stored text, which
    // stays empty or relative.
    dialog.accept();
    QCOMPARE(move.size(), 0);
    QCOMPARE(stored("bt/datapath").toString(), storedPath);

    // The dialog is reused: the second show() reloads, and the move is reported from the default
    // folder, not from the stored text.
    dialog.show();
    child<QLineEdit>(dialog, "dataPathEdit")->setText(newFolder);
    dialog.accept();
    QCOMPARE(move.size(), 1);
    // The arguments arrive as from, then to.
    QCOMPARE(move.first(), QVariantList({ defaultFolder, newFolder }));
    QCOMPARE(stored("bt/datapath").toString(), newFolder);
}

// A new folder: bt/datapath and the seeding choice are in the store when the relocation is
// requested, the network values are not yet, and accepted() comes last. A relocation that puts
// the old folder back is not overwritten afterwards.
void tst_SettingsDialog::changedFolderRequestsRelocationFirst()
{
    const QString oldFolder = m_dir.filePath(QStringLiteral("old"));
    const QString newFolder = m_dir.filePath(QStringLiteral("new"));
    {
        QSettings settings;
        // Stored with a trailing separator; the from argument later arrives as oldFolder, without
        // it.
        settings.setValue("bt/datapath", oldFolder + "/");
        settings.setValue("bt/seed_enabled", true);
        settings.setValue("bt/download_limit_enabled", false);
        settings.setValue("bt/upload_limit_enabled", false);
        settings.setValue("bt/download_limit_value", 100);
        settings.setValue("bt/upload_limit_value", 200);
        settings.setValue("bt/connections_limit_value", 50);
        settings.setValue("bt/utp_enabled", true);
    }
    SettingsDialog dialog;
    dialog.show();
    child<QCheckBox>(dialog, "seedCheckBox")->setChecked(false);
    child<QLineEdit>(dialog, "dataPathEdit")->setText(newFolder);
    child<QCheckBox>(dialog, "downloadCheckBox")->setChecked(true);
    child<QCheckBox>(dialog, "uploadCheckBox")->setChecked(true);
    child<QSpinBox>(dialog, "downloadSpin")->setValue(300);
    child<QSpinBox>(dialog, "uploadSpin")->setValue(400);
    child<QSpinBox>(dialog, "connectionsSpin")->setValue(60);
    child<QCheckBox>(dialog, "utpCheckBox")->setChecked(false);

    QStringList events;
    QVariantMap atMove;
    // The handler takes a copy of the whole store at the moment of the signal, then overwrites
    // bt/datapath as a failed relocation would.
    connect(
        &dialog, &SettingsDialog::moveGameDataRequested, this, [&](const QString &from, const QString &to) {
            events << QStringLiteral("move %1 %2").arg(from, to);
            QSettings settings;
            for (const QString &key : settings.allKeys())
                atMove.insert(key, settings.value(key));
            // The relocation failed and put the old folder back.
            settings.setValue("bt/datapath", oldFolder);
        });
    connect(&dialog, &QDialog::accepted, this,
        [&] { events << QStringLiteral("accepted utp=%1").arg(stored("bt/utp_enabled").toBool()); });
    // OK goes through the button, so the events seen follow the dialog's own order: path and
    // seeding written, move emitted, the remaining keys written, then accepted.
    child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();

    QCOMPARE(events,
        QStringList(
            { QStringLiteral("move %1 %2").arg(oldFolder, newFolder), QStringLiteral("accepted utp=0") }));
    // At the move, the new path and the cleared seeding flag are stored, while every network value
    // is still the old one.
    QCOMPARE(atMove.value("bt/datapath").toString(), newFolder);
    QCOMPARE(atMove.value("bt/seed_enabled").toBool(), false);
    QCOMPARE(atMove.value("bt/download_limit_enabled").toBool(), false);
    QCOMPARE(atMove.value("bt/upload_limit_enabled").toBool(), false);
    QCOMPARE(atMove.value("bt/download_limit_value").toInt(), 100);
    QCOMPARE(atMove.value("bt/upload_limit_value").toInt(), 200);
    QCOMPARE(atMove.value("bt/connections_limit_value").toInt(), 50);
    QCOMPARE(atMove.value("bt/utp_enabled").toBool(), true);

    QSettings file(settingsFile(), QSettings::IniFormat);
    // oldFolder without a separator is what the handler wrote, so the dialog does not write
    // bt/datapath again after emitting the signal.
    QCOMPARE(file.value("bt/datapath").toString(), oldFolder);
    QCOMPARE(file.value("bt/download_limit_enabled").toBool(), true);
    QCOMPARE(file.value("bt/upload_limit_enabled").toBool(), true);
    QCOMPARE(file.value("bt/download_limit_value").toInt(), 300);
    QCOMPARE(file.value("bt/upload_limit_value").toInt(), 400);
    QCOMPARE(file.value("bt/connections_limit_value").toInt(), 60);
    // The network values reached the file after the move, and the accepted handler already read
    // utp=0, so they are written before accepted() is emitted.
    QCOMPARE(file.value("bt/utp_enabled").toBool(), false);
}

void tst_SettingsDialog::cancelWritesNothing()
{
    {
        QSettings settings;
        settings.setValue("bt/seed_enabled", false);
        settings.setValue("bt/upload_limit_enabled", true);
        settings.setValue("bt/upload_limit_value", 777);
    }
    // The raw bytes are kept so that the comparison after Cancel catches any write, even one that
    // leaves every value equal.
    QFile before(settingsFile());
    QVERIFY(before.open(QIODevice::ReadOnly));
    const QByteArray contents = before.readAll();
    before.close();

    SettingsDialog dialog;
    QSignalSpy move(&dialog, &SettingsDialog::moveGameDataRequested);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    dialog.show();
    // A real mouse click needs an exposed window; the click turns the stored false into a checked
    // box.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(child<QCheckBox>(dialog, "seedCheckBox"), Qt::LeftButton);
    QVERIFY(child<QCheckBox>(dialog, "seedCheckBox")->isChecked());
    child<QLineEdit>(dialog, "dataPathEdit")->setText(m_dir.filePath("elsewhere"));
    child<QSpinBox>(dialog, "uploadSpin")->setValue(999);
    child<QCheckBox>(dialog, "utpCheckBox")->setChecked(false);
    child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Cancel)->click();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(rejected.size(), 1);
    QCOMPARE(accepted.size(), 0);
    QCOMPARE(move.size(), 0);

    // Syncs first so that anything the dialog left pending would be on disk before the bytes are
    // compared.
    QSettings().sync();
    QVERIFY(before.open(QIODevice::ReadOnly));
    QCOMPARE(before.readAll(), contents);
    // Exactly the three keys set above, so Cancel added none.
    QCOMPARE(QSettings().allKeys().size(), 3);

    // The next opening shows the stored values again.
    dialog.show();
    QVERIFY(!child<QCheckBox>(dialog, "seedCheckBox")->isChecked());
    QCOMPARE(
        child<QLineEdit>(dialog, "dataPathEdit")->text(), QDir::toNativeSeparators(defaultGameDataPath()));
    QCOMPARE(child<QSpinBox>(dialog, "uploadSpin")->value(), 777);
    QVERIFY(child<QSpinBox>(dialog, "uploadSpin")->isEnabled());
    QVERIFY(child<QCheckBox>(dialog, "utpCheckBox")->isChecked());
    dialog.reject();
}

void tst_SettingsDialog::debugButtonRequestsReport()
{
    SettingsDialog dialog;
    QSignalSpy debug(&dialog, &SettingsDialog::debugRequested);
    // The dialog is never shown; the link button works on a hidden dialog.
    child<QCommandLinkButton>(dialog, "debugLinkButton")->click();
    QCOMPARE(debug.size(), 1);
    // Requesting a report writes nothing to the store.
    QVERIFY(QSettings().allKeys().isEmpty());
}

// A button connected to the dialog's show() reaches the dialog's own slot, which reloads the
// widgets, not QWidget::show().
void tst_SettingsDialog::buttonConnectionReloads()
{
    SettingsDialog dialog;
    QPushButton button;
    connect(&button, &QPushButton::clicked, &dialog, &SettingsDialog::show);
    // The value is stored after the dialog is built, so only the show() reached through the button
    // can have put it in the spin box.
    QSettings().setValue("bt/connections_limit_value", 100);
    button.click();
    QVERIFY(dialog.isVisible());
    QCOMPARE(child<QSpinBox>(dialog, "connectionsSpin")->value(), 100);
    dialog.reject();
    // A second value after reject shows that each click reloads, not only the first.
    QSettings().setValue("bt/connections_limit_value", 120);
    button.click();
    QCOMPARE(child<QSpinBox>(dialog, "connectionsSpin")->value(), 120);
    dialog.reject();
}

// The game data folder shown is "current"; the chooser picks one of the prepared folders.
void tst_SettingsDialog::selectPath_data()
{
    // missingCurrent leaves the current folder uncreated. choice names a folder in the temporary
    // folder, or is empty to cancel. message is the text of the expected error box, or empty when
    // none is expected. taken says whether the field ends up showing the choice.
    QTest::addColumn<bool>("missingCurrent");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("taken");

    const QString notWritable = QStringLiteral("Unable to use selected directory\n\nDirectory is not "
                                               "writable, make sure that you are not using system "
                                               "directory.");
    const QString notEmpty = QStringLiteral("Unable to use selected directory\n\nDirectory is not empty, we "
                                            "need empty directory to relocate game data.");
    const QString none;
    QTest::newRow("chooser cancelled") << false << none << none << false;
    QTest::newRow("current folder missing, created") << true << none << none << false;
    // Choosing current itself opens no box even though current holds content, so no emptiness
    // check runs on it.
    QTest::newRow("the same folder") << false << QStringLiteral("current") << none << false;
    QTest::newRow("not writable") << false << QStringLiteral("readonly") << notWritable << false;
    QTest::newRow("not empty") << false << QStringLiteral("full") << notEmpty << false;
    QTest::newRow("empty and writable") << false << QStringLiteral("empty") << none << true;
}

void tst_SettingsDialog::selectPath()
{
    QFETCH(bool, missingCurrent);
    QFETCH(QString, choice);
    QFETCH(QString, message);
    QFETCH(bool, taken);

    // A temporary folder per row, removed at the end, so folders made by one row never reach
    // another.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString current = dir.filePath(QStringLiteral("current"));
    if (!missingCurrent) {
        // Not empty, so that a check made on it by mistake would show a box.
        QVERIFY(QDir().mkpath(current + "/content"));
    }
    QVERIFY(QDir().mkpath(dir.filePath("full/sub")));
    QVERIFY(QDir().mkpath(dir.filePath("empty")));
    QVERIFY(QDir().mkpath(dir.filePath("readonly")));
    const QString readonly = dir.filePath("readonly");
    bool mounted = false;
    // Unmounts only if this row mounted. The guard is declared after dir, so it runs before dir is
    // removed.
    auto unmount = qScopeGuard([&] {
        if (mounted)
            PrivateMounts::unmount(readonly);
    });
    if (choice == QLatin1String("readonly")) {
        // The read-only folder can be made only inside a private mount namespace, so without one
        // the row is skipped.
        if (!s_privateMounts)
            QSKIP("no private mount namespace for a read-only folder");
        // A small tmpfs mounted read-only over the folder makes it non-writable even for root,
        // which a permission change would not do.
        mounted = PrivateMounts::mountTmpfs(readonly, "size=16k", MS_RDONLY);
        QVERIFY2(mounted, qPrintable(PrivateMounts::lastError()));
        QVERIFY(!QFileInfo(readonly).isWritable());
    }
    // Stored without a separator, so the field shows exactly this text, as compared below.
    QSettings().setValue("bt/datapath", current);

    SettingsDialog dialog;
    dialog.show();
    auto *field = child<QLineEdit>(dialog, "dataPathEdit");
    QCOMPARE(field->text(), current);

    const QString chosen = choice.isEmpty() ? QString() : dir.filePath(choice);
    // The first step answers the chooser, cancelling when there is no choice; a second step
    // presses OK on the expected error box.
    QList<ModalDriver::Step> steps { chosen.isEmpty() ? ModalDriver::cancel() : ModalDriver::choose(chosen) };
    if (!message.isEmpty())
        steps << ModalDriver::pressOk();
    // selectPath() logs a debug line only for a chosen path that differs from current.
    // ignoreMessage silences that line and fails the test if it never appears.
    if (!chosen.isEmpty() && chosen != current) {
        QTest::ignoreMessage(QtDebugMsg,
            qPrintable(QStringLiteral("SettingsDialog::selectPath() validating path \"%1\"").arg(chosen)));
    }
    // Created just before the click, so its timer is running when the chooser's exec() starts its
    // loop.
    ModalDriver driver(steps);
    // The click returns only after every modal window it opened has closed, so the checks below
    // see the final state.
    QTest::mouseClick(child<QToolButton>(dialog, "dataPathButton"), Qt::LeftButton);

    QCOMPARE(driver.pendingSteps(), 0);
    QCOMPARE(driver.seen.size(), message.isEmpty() ? 1 : 2);
    const ModalDriver::Seen &chooser = driver.seen.at(0);
    QCOMPARE(chooser.className, QStringLiteral("QFileDialog"));
    QCOMPARE(chooser.title, QStringLiteral("Choose path to store game"));
    // The chooser opens at current even when that folder was missing at the start.
    QCOMPARE(chooser.directory, current);
    QVERIFY(chooser.showDirsOnly);
    QCOMPARE(chooser.fileMode, QFileDialog::Directory);
    if (!message.isEmpty()) {
        const ModalDriver::Seen &box = driver.seen.at(1);
        QCOMPARE(box.className, QStringLiteral("QMessageBox"));
        QCOMPARE(box.title, QStringLiteral("Unable to use selected directory"));
        QCOMPARE(box.text, message);
        QCOMPARE(box.icon, QMessageBox::Critical);
    }

    // The current folder exists now, with whatever it held.
    QVERIFY(QFileInfo(current).isDir());
    QCOMPARE(QFileInfo::exists(current + "/content"), !missingCurrent);
    // Only the taken row changes the field; a refused, cancelled or identical choice leaves
    // current.
    QCOMPARE(field->text(), taken ? chosen : current);
    // A refused or abandoned folder is as it was; a taken one is there, empty.
    QVERIFY(QFileInfo::exists(dir.filePath("full/sub")));
    QVERIFY(QFileInfo(dir.filePath("empty")).isDir());
    QVERIFY(QDir(dir.filePath("empty")).isEmpty());
    // Nothing is written until OK.
    QCOMPARE(stored("bt/datapath").toString(), current);
    QCOMPARE(QSettings().allKeys(), QStringList({ "bt/datapath" }));
    dialog.reject();
}

int main(int argc, char *argv[])
{
    // A mount namespace of the process's own, before any thread starts, with nothing shared back
    // to the host: the read-only mount of the test is seen by this process alone.
    s_privateMounts = PrivateMounts::enter();

    // A fresh settings home for every run, set before the first settings object exists.
    QTemporaryDir home;
    // Without a temporary home the run stops with exit code 1 rather than use the real
    // configuration.
    if (!home.isValid())
        return 1;
    // Set before QApplication and before any settings object, so every settings object in the run
    // uses this home; init() checks that the file really lives there.
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());

    QApplication app(argc, argv);
    tst_SettingsDialog test;
    // qExec runs initTestCase once, then init before each test slot and each data row, on the test
    // object built above.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingsdialog.moc"
