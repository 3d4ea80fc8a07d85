/*
 * Checks two generated forms against data tables: the settings dialog, built by SettingsDialog,
 * and the main window, built by Ui_MainWindow::setupUi. initTestCase builds one instance of each,
 * and form() hands them to the data-driven objects and tabChain tests, which look up every named
 * object and compare its class, parent, grid cell, geometry and properties, then walk the focus
 * chain. Because objects runs before tabChain, the dialog is first seen hidden and is only shown
 * later by tabChain. The last two tests build fresh forms of their own, so the state the earlier
 * tests leave behind does not reach them.
 */
#include <QtTest>

#include <QAbstractButton>
#include <QDialog>
#include <QGridLayout>
#include <QMainWindow>
#include <QTabWidget>

#include "adwidget.h"
#include "progresswidget.h"
#include "settingsdialog.h"
#include "ui_mainwindow.h"
#include "ui_settingsdialog.h"

// Both forms against their widget tables: every object by name with its class, parent, place,
// geometry, ranges and texts, and the tab chains.
class tst_Forms : public QObject
{
    Q_OBJECT

private slots:
    // Builds the shared forms once for all rows; only the main window is shown here, and the
    // dialog stays hidden until tabChain shows it.
    void initTestCase();
    void cleanupTestCase();
    void objects_data();
    void objects();
    void tabChain_data();
    void tabChain();
    void presetObjectNameKept();
    void limitBoxesDriveSpinBoxes();

private:
    // Returns the settings dialog for the name "settings" and the main window for any other name.
    QObject *form(const QString &name) const;

    SettingsDialog *m_dialog = nullptr;
    QMainWindow *m_window = nullptr;
    // setupUi fills this with pointers to children of m_window, so they stay valid only until
    // cleanupTestCase deletes that window.
    Ui_MainWindow m_mainUi;
};

namespace {
using Props = QVariantMap;

// Expected rich text of supportLabel; the objects test compares the whole string, so any change to
// the form's markup or spacing fails that row.
const QString kSupportText
    = QStringLiteral("<html><head/><body><p>Problems or Questions? Email us at "
                     "<a href=\"mailto:support@zandor.example\"><span style=\" text-decoration: underline; "
                     "color:#0000ff;\">support@zandor.example</span></a>"
                     "<br/>Or visit our forums at: "
                     "<a href=\"https://forum.zandor.example\"><span style=\" text-decoration: underline; "
                     "color:#0000ff;\">forum.zandor.example</span></a>"
                     "</p></body></html>");

// Expected text of the General page's notice label, compared whole like kSupportText.
const QString kNotice = QStringLiteral(
    "<html><head/><body><p><span style=\" font-family:'Tahoma,Sans Serif,Arial'; font-size:small; "
    "color:#ff0000;\">Kelvane respects your OS security guidelines. This program runs with user "
    "privileges and won't install into system folders. If you want to install elsewhere, you can set "
    "the &quot;game directory&quot; - but please be careful! Changing this setting can cause "
    "installation to fail without warning.</span></p></body></html>");

// QImage equality also looks at the pixel format, so both sides are converted to one format and
// only the pixels decide.
QImage argb(const QImage &image)
{
    return image.convertToFormat(QImage::Format_ARGB32);
}
} // namespace

void tst_Forms::initTestCase()
{
    m_dialog = new SettingsDialog;
    m_window = new QMainWindow;
    m_mainUi.setupUi(m_window);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

// Neither form was given a parent, so both must be deleted here.
void tst_Forms::cleanupTestCase()
{
    delete m_window;
    delete m_dialog;
}

QObject *tst_Forms::form(const QString &name) const
{
    return name == QLatin1String("settings") ? static_cast<QObject *>(m_dialog) : m_window;
}

// Columns: the form, the object name, its class, its parent's object name, its place in a grid
// ("layout row column rows columns", or empty), its geometry (or an invalid rectangle when a
// layout places it), and the properties to compare. Keys starting with '@' are checks that are
// no Qt property: the tab index and text of a page, the icon's file, a spacer's size hint.
void tst_Forms::objects_data()
{
    // Row names are the object names, so a failure reports which widget differs.
    QTest::addColumn<QString>("formName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<Props>("props");

    // Shared by every check box and both limit spin boxes.
    const QSizePolicy maxFixed(QSizePolicy::Maximum, QSizePolicy::Fixed);
    const QSizePolicy expandingFixed(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const QString s = QStringLiteral("settings");
    // A default QRect is invalid, which makes objects skip the geometry comparison for widgets
    // placed by a layout.
    const QRect none;
    // Shared by all four check boxes: no text of their own, since the label beside each one in the
    // grid carries it, and unchecked at start.
    const Props checkBox { { "text", QString() }, { "checked", false },
        { "sizePolicy", QVariant::fromValue(maxFixed) } };
    // Shared by the download and upload spin boxes, which start disabled at their minimum of 32.
    // limitBoxesDriveSpinBoxes depends on these bounds.
    const Props limitSpin { { "enabled", false }, { "sizePolicy", QVariant::fromValue(maxFixed) },
        { "minimum", 32 }, { "maximum", 1000000 }, { "value", 32 }, { "suffix", " KiB/s" } };

    // The form root has no parent and no cell, so only its class and properties are checked;
    // windowModality is given as an int and compared by value.
    QTest::newRow("SettingsDialog")
        << s << "SettingsDialog"
        << "SettingsDialog"
        << ""
        << "" << none
        << Props { { "windowModality", int(Qt::ApplicationModal) }, { "size", QSize(450, 450) },
               { "sizePolicy", QVariant::fromValue(QSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum)) },
               { "windowTitle", "Launcher Settings" } };
    // For a layout the parent name is checked against parentWidget(), and that widget's layout()
    // must be this very layout.
    QTest::newRow("gridLayout_3") << s << "gridLayout_3"
                                  << "QGridLayout"
                                  << "SettingsDialog"
                                  << "" << none << Props {};
    QTest::newRow("buttonBox") << s << "buttonBox"
                               << "QDialogButtonBox"
                               << "SettingsDialog"
                               << "gridLayout_3 2 1 1 1" << none
                               << Props { { "orientation", int(Qt::Horizontal) },
                                      { "standardButtons",
                                          int(QDialogButtonBox::Ok | QDialogButtonBox::Cancel) } };
    QTest::newRow("supportLabel") << s << "supportLabel"
                                  << "QLabel"
                                  << "SettingsDialog"
                                  << "gridLayout_3 1 0 1 2" << none
                                  << Props { { "text", kSupportText }, { "alignment", int(Qt::AlignCenter) },
                                         { "openExternalLinks", true } };
    QTest::newRow("dataPathLabel_2") << s << "dataPathLabel_2"
                                     << "QLabel"
                                     << "SettingsDialog"
                                     << "gridLayout_3 2 0 1 1" << none << Props { { "text", "v0.2.6" } };
    QTest::newRow("tabWidget") << s << "tabWidget"
                               << "QTabWidget"
                               << "SettingsDialog"
                               << "gridLayout_3 0 0 1 2" << none
                               << Props { { "currentIndex", 0 }, { "count", 2 } };
    // An empty parent name skips the parent check; the page's place is checked through @tabIndex
    // and @tabText instead.
    QTest::newRow("generalTab") << s << "generalTab"
                                << "QWidget"
                                << ""
                                << "" << none << Props { { "@tabIndex", 0 }, { "@tabText", "General" } };
    QTest::newRow("gridLayout_2") << s << "gridLayout_2"
                                  << "QGridLayout"
                                  << "generalTab"
                                  << "" << none << Props {};
    QTest::newRow("seedCheckBox") << s << "seedCheckBox"
                                  << "QCheckBox"
                                  << "generalTab"
                                  << "gridLayout_2 0 1 1 1" << none << checkBox;
    // A spacer row is found by its cell alone, since the name is not searched for in the
    // QSpacerItem branch.
    QTest::newRow("generalSpacer") << s << "generalSpacer"
                                   << "QSpacerItem"
                                   << ""
                                   << "gridLayout_2 2 0 1 1" << none
                                   << Props { { "@sizeHint", QSize(20, 40) } };
    QTest::newRow("dataPathLabel") << s << "dataPathLabel"
                                   << "QLabel"
                                   << "generalTab"
                                   << "gridLayout_2 1 0 1 1" << none
                                   << Props { { "text", "Game directory:" } };
    QTest::newRow("dataPathEdit") << s << "dataPathEdit"
                                  << "QLineEdit"
                                  << "generalTab"
                                  << "gridLayout_2 1 1 1 1" << none
                                  << Props { { "text", QString() }, { "readOnly", true },
                                         { "sizePolicy", QVariant::fromValue(expandingFixed) } };
    QTest::newRow("dataPathButton") << s << "dataPathButton"
                                    << "QToolButton"
                                    << "generalTab"
                                    << "gridLayout_2 1 2 1 1" << none << Props { { "text", "..." } };
    QTest::newRow("label") << s << "label"
                           << "QLabel"
                           << "generalTab"
                           << "gridLayout_2 3 0 1 3" << none
                           << Props { { "text", kNotice }, { "textFormat", int(Qt::RichText) },
                                  { "alignment", int(Qt::AlignCenter) }, { "wordWrap", true } };
    QTest::newRow("seedLabel") << s << "seedLabel"
                               << "QLabel"
                               << "generalTab"
                               << "gridLayout_2 0 0 1 1" << none << Props { { "text", "Seed game:" } };
    QTest::newRow("networkTab") << s << "networkTab"
                                << "QWidget"
                                << ""
                                << "" << none << Props { { "@tabIndex", 1 }, { "@tabText", "Network" } };
    QTest::newRow("gridLayout") << s << "gridLayout"
                                << "QGridLayout"
                                << "networkTab"
                                << "" << none << Props {};
    // The expected text holds the micro sign, built from UTF-8 so the comparison does not depend
    // on how the source file is read.
    QTest::newRow("utpLabel") << s << "utpLabel"
                              << "QLabel"
                              << "networkTab"
                              << "gridLayout 3 0 1 1" << none
                              << Props { { "text", QString::fromUtf8("Enable \u00b5TP:") } };
    QTest::newRow("downloadSpin") << s << "downloadSpin"
                                  << "QSpinBox"
                                  << "networkTab"
                                  << "gridLayout 0 2 1 1" << none << limitSpin;
    QTest::newRow("networkSpacer") << s << "networkSpacer"
                                   << "QSpacerItem"
                                   << ""
                                   << "gridLayout 4 0 1 1" << none
                                   << Props { { "@sizeHint", QSize(20, 101) } };
    QTest::newRow("utpCheckBox") << s << "utpCheckBox"
                                 << "QCheckBox"
                                 << "networkTab"
                                 << "gridLayout 3 1 1 1" << none << checkBox;
    QTest::newRow("uploadSpin") << s << "uploadSpin"
                                << "QSpinBox"
                                << "networkTab"
                                << "gridLayout 1 2 1 1" << none << limitSpin;
    QTest::newRow("debugLinkButton") << s << "debugLinkButton"
                                     << "QCommandLinkButton"
                                     << "networkTab"
                                     << "gridLayout 5 0 1 3" << none
                                     << Props { { "text", "Generate DEBUG data for support team." },
                                            { "@icon", ":/images/attention.png" } };
    QTest::newRow("uploadCheckBox") << s << "uploadCheckBox"
                                    << "QCheckBox"
                                    << "networkTab"
                                    << "gridLayout 1 1 1 1" << none << checkBox;
    QTest::newRow("uploadLimitLabel")
        << s << "uploadLimitLabel"
        << "QLabel"
        << "networkTab"
        << "gridLayout 1 0 1 1" << none << Props { { "text", "Upload limit:" } };
    QTest::newRow("downloadCheckBox") << s << "downloadCheckBox"
                                      << "QCheckBox"
                                      << "networkTab"
                                      << "gridLayout 0 1 1 1" << none << checkBox;
    QTest::newRow("downloadLimitLabel")
        << s << "downloadLimitLabel"
        << "QLabel"
        << "networkTab"
        << "gridLayout 0 0 1 1" << none << Props { { "text", "Download limit:" } };
    QTest::newRow("maxConnectionsLabel")
        << s << "maxConnectionsLabel"
        << "QLabel"
        << "networkTab"
        << "gridLayout 2 0 1 1" << none << Props { { "text", "Max connections:" } };
    // Unlike the two limit spin boxes, this one starts enabled and spans two columns.
    QTest::newRow("connectionsSpin") << s << "connectionsSpin"
                                     << "QSpinBox"
                                     << "networkTab"
                                     << "gridLayout 2 1 1 2" << none
                                     << Props { { "minimum", 8 }, { "maximum", 256 }, { "value", 32 },
                                            { "enabled", true } };

    const QString m = QStringLiteral("main");
    // Props of a flat, icon-only 32 by 32 button; the @icon entry names the resource whose pixels
    // the button's icon must match.
    const auto button = [](const char *file) {
        return Props { { "text", QString() }, { "iconSize", QSize(32, 32) }, { "flat", true },
            { "@icon", file } };
    };
    QTest::newRow("MainWindow") << m << "MainWindow"
                                << "QMainWindow"
                                << ""
                                << "" << none
                                << Props { { "size", QSize(350, 350) },
                                       { "windowTitle", "Zandor Launcher" } };
    // A valid geometry, so the central widget's rectangle is compared; these widgets are placed by
    // hand, not by a layout.
    QTest::newRow("centralWidget") << m << "centralWidget"
                                   << "AdWidget"
                                   << "MainWindow"
                                   << "" << QRect(0, 0, 350, 350) << Props {};
    QTest::newRow("closeButton") << m << "closeButton"
                                 << "QPushButton"
                                 << "centralWidget"
                                 << "" << QRect(320, 0, 32, 32) << button(":/images/close.png");
    QTest::newRow("settingsButton") << m << "settingsButton"
                                    << "QPushButton"
                                    << "centralWidget"
                                    << "" << QRect(280, 0, 32, 32) << button(":/images/settings.png");
    QTest::newRow("reportProgress") << m << "reportProgress"
                                    << "ProgressWidget"
                                    << "centralWidget"
                                    << "" << QRect(20, 280, 311, 21) << Props {};
    QTest::newRow("reportLabel") << m << "reportLabel"
                                 << "QLabel"
                                 << "centralWidget"
                                 << "" << QRect(20, 220, 301, 41)
                                 << Props { { "text", "Loading ..." },
                                        { "alignment", int(Qt::AlignLeft | Qt::AlignVCenter) },
                                        { "wordWrap", false }, { "textFormat", int(Qt::AutoText) } };
    QTest::newRow("playButton") << m << "playButton"
                                << "QPushButton"
                                << "centralWidget"
                                << "" << QRect(150, 310, 32, 32) << button(":/images/play.png");
}

// Reads one table row and checks it against the live form.
void tst_Forms::objects()
{
    QFETCH(QString, formName);
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QString, cell);
    QFETCH(QRect, geometry);
    QFETCH(Props, props);

    QObject *root = form(formName);
    // An empty cell splits into no parts, so grid stays null and all grid checks are skipped. For
    // example, "gridLayout 3 1 1 1" gives row 3, column 1, one row and one column.
    const QStringList place = cell.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QGridLayout *grid = nullptr;
    int row = -1, column = -1, rows = -1, columns = -1;
    if (!place.isEmpty()) {
        QCOMPARE(place.size(), 5);
        grid = root->findChild<QGridLayout *>(place.at(0));
        QVERIFY(grid);
        row = place.at(1).toInt();
        column = place.at(2).toInt();
        rows = place.at(3).toInt();
        columns = place.at(4).toInt();
    }

    // For example, generalSpacer asks gridLayout_2 for the item at row 2, column 0, which must be
    // a spacer starting there with a one-by-one span, a 20 by 40 hint, and Minimum by Expanding
    // policies.
    if (className == QLatin1String("QSpacerItem")) {
        // Spacers are no objects: find the one in the cell and check it.
        QVERIFY(grid);
        QLayoutItem *item = grid->itemAtPosition(row, column);
        QVERIFY(item);
        QSpacerItem *spacer = item->spacerItem();
        QVERIFY(spacer);
        int r, c, rs, cs;
        grid->getItemPosition(grid->indexOf(item), &r, &c, &rs, &cs);
        QCOMPARE(QList<int>({ r, c, rs, cs }), QList<int>({ row, column, rows, columns }));
        QCOMPARE(spacer->sizeHint(), props.value("@sizeHint").toSize());
        QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        return;
    }

    // findChild searches only descendants, so the root itself is matched by its own name.
    QObject *object = root->objectName() == name ? root : root->findChild<QObject *>(name);
    QVERIFY2(object, qPrintable(name));
    QCOMPARE(QString::fromLatin1(object->metaObject()->className()), className);
    // Each name must occur exactly once in the form, counting the root, so that the lookup above
    // cannot pick the wrong one of two namesakes.
    QCOMPARE(root->findChildren<QObject *>(name).size() + (object == root ? 1 : 0), 1);

    // A layout's parent is the widget it manages, so its parent name is read from parentWidget().
    if (auto *layout = qobject_cast<QLayout *>(object)) {
        QCOMPARE(layout->parentWidget()->objectName(), parentName);
        QCOMPARE(layout->parentWidget()->layout(), layout);
    } else if (!parentName.isEmpty()) {
        QVERIFY(object->parent());
        QCOMPARE(object->parent()->objectName(), parentName);
    }

    // Every row with a cell or a valid geometry names a widget.
    auto *widget = qobject_cast<QWidget *>(object);
    if (grid) {
        QVERIFY(widget);
        const int index = grid->indexOf(widget);
        QVERIFY(index >= 0);
        int r, c, rs, cs;
        grid->getItemPosition(index, &r, &c, &rs, &cs);
        QCOMPARE(QList<int>({ r, c, rs, cs }), QList<int>({ row, column, rows, columns }));
        // An empty alignment means the widget fills its whole cell.
        QCOMPARE(grid->itemAt(index)->alignment(), Qt::Alignment());
    }
    if (geometry.isValid())
        QCOMPARE(widget->geometry(), geometry);

    // Keys starting with '@' are handled by hand; every other key is read as a Qt property.
    for (auto it = props.cbegin(); it != props.cend(); ++it) {
        const QString key = it.key();
        const QVariant expected = it.value();
        // The tab lookup goes by the name tabWidget, so only rows of the settings form use these
        // keys.
        if (key == QLatin1String("@tabIndex")) {
            auto *tabs = root->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
            QCOMPARE(tabs->widget(expected.toInt()), widget);
        } else if (key == QLatin1String("@tabText")) {
            auto *tabs = root->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
            QCOMPARE(tabs->tabText(tabs->indexOf(widget)), expected.toString());
        } else if (key == QLatin1String("@icon")) {
            // The icon must hold exactly one size, the resource image's, and render at that size
            // to the same pixels.
            const QImage image(expected.toString());
            QVERIFY(!image.isNull());
            const QIcon icon = qobject_cast<QAbstractButton *>(object)->icon();
            QCOMPARE(icon.availableSizes(), QList<QSize>({ image.size() }));
            QCOMPARE(argb(icon.pixmap(image.size()).toImage()), argb(image));
        } else {
            // An invalid variant means the object has no property of that name, so the key is
            // reported.
            const QVariant actual = object->property(key.toLatin1().constData());
            QVERIFY2(actual.isValid(), qPrintable(key));
            // Size policies are compared by their two policies and a zero stretch, leaving the
            // policy's other flags unchecked.
            if (expected.userType() == QMetaType::fromType<QSizePolicy>().id()) {
                const auto want = expected.value<QSizePolicy>();
                const auto have = actual.value<QSizePolicy>();
                QCOMPARE(have.horizontalPolicy(), want.horizontalPolicy());
                QCOMPARE(have.verticalPolicy(), want.verticalPolicy());
                QCOMPARE(have.horizontalStretch(), 0);
                QCOMPARE(have.verticalStretch(), 0);
            } else if (expected.userType() == QMetaType::Int && actual.userType() != QMetaType::Int) {
                // Enums and flags compare by their value.
                QCOMPARE(actual.toInt(), expected.toInt());
            } else {
                // Everything else is compared as a QVariant, so the expected value's type must
                // match what the property returns.
                QCOMPARE(actual, expected);
            }
        }
    }
}

// The focus chain holds the form's tab order; the button box takes the focus through its buttons
// and the tab widget through its bar. Tab walks it and Shift+Tab walks it back, passing over
// disabled widgets and those of the hidden page, round to where the walk began, on either page.
void tst_Forms::tabChain_data()
{
    // page is the settings tab shown during the walk, or -1 for the main window, which has no tab
    // widget.
    QTest::addColumn<QString>("formName");
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("chain");
    QTest::addColumn<bool>("backward");
    QTest::addColumn<QStringList>("visits");
    // The whole static focus order of the settings dialog, with both pages' widgets in it.
    const QStringList settingsChain { "seedCheckBox", "dataPathEdit", "dataPathButton", "buttonBox",
        "downloadCheckBox", "downloadSpin", "uploadCheckBox", "uploadSpin", "connectionsSpin", "utpCheckBox",
        "debugLinkButton", "tabWidget" };
    // On General, the Network widgets are hidden and left out. buttonBox appears twice because the
    // focus passes through its two buttons, which nameOf maps to one name, and the list ends at
    // its start to show the walk closes.
    const QStringList general { "seedCheckBox", "dataPathEdit", "dataPathButton", "buttonBox", "buttonBox",
        "tabWidget", "seedCheckBox" };
    // On Network, downloadSpin and uploadSpin are disabled at start and are passed over.
    const QStringList network { "downloadCheckBox", "uploadCheckBox", "connectionsSpin", "utpCheckBox",
        "debugLinkButton", "tabWidget", "buttonBox", "buttonBox", "downloadCheckBox" };
    const QStringList mainChain { "playButton", "settingsButton", "closeButton" };
    const QStringList main = mainChain + QStringList { "playButton" };
    // Takes the list by value, so the caller's list is left as it was.
    const auto reversed = [](QStringList list) {
        std::reverse(list.begin(), list.end());
        return list;
    };
    QTest::newRow("settings, General, Tab") << "settings" << 0 << settingsChain << false << general;
    // A reversed list still starts and ends at the same widget, since each visit list begins and
    // ends alike.
    QTest::newRow("settings, General, Shift+Tab")
        << "settings" << 0 << settingsChain << true << reversed(general);
    QTest::newRow("settings, Network, Tab") << "settings" << 1 << settingsChain << false << network;
    QTest::newRow("settings, Network, Shift+Tab")
        << "settings" << 1 << settingsChain << true << reversed(network);
    // Only the main window's three buttons take the focus, so the labels and the progress widget
    // are not in the chain.
    QTest::newRow("main, Tab") << "main" << -1 << mainChain << false << main;
    QTest::newRow("main, Shift+Tab") << "main" << -1 << mainChain << true << reversed(main);
}

void tst_Forms::tabChain()
{
    QFETCH(QString, formName);
    QFETCH(int, page);
    QFETCH(QStringList, chain);
    QFETCH(bool, backward);
    QFETCH(QStringList, visits);

    // tabs is null for the main window, and every later use of it checks for that.
    auto *root = qobject_cast<QWidget *>(form(formName));
    auto *tabs = root->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    // Maps a focus widget to its table name: the tab widget's focus proxy (its tab bar) to
    // tabWidget, a spin box's inner qt_spinbox widget to the spin box, and anything inside
    // buttonBox to buttonBox.
    const auto nameOf = [tabs](QWidget *w) -> QString {
        if (!w)
            return QStringLiteral("(none)");
        if (tabs && w == tabs->focusProxy())
            return tabs->objectName();
        if (w->objectName().startsWith(QLatin1String("qt_spinbox")))
            return w->parentWidget()->objectName();
        for (QWidget *p = w; p; p = p->parentWidget()) {
            if (p->objectName() == QLatin1String("buttonBox"))
                return p->objectName();
        }
        return w->objectName();
    };

    // Once round the focus chain from the first widget, keeping the widgets that take the focus.
    auto *first = root->findChild<QWidget *>(chain.first());
    QVERIFY(first);
    QStringList order;
    QWidget *w = first;
    // The 500-step cap ends the walk if the chain never returns to its first widget. Widgets
    // without focus or outside the table are skipped, and repeats in a row collapse, so a spin box
    // and its inner editor count once.
    for (int steps = 0; w && steps < 500; ++steps) {
        const QString name = nameOf(w);
        if (w->focusPolicy() != Qt::NoFocus && chain.contains(name)
            && (order.isEmpty() || order.last() != name))
            order << name;
        w = w->nextInFocusChain();
        if (w == first)
            break;
    }
    // Proves the walk closed the loop rather than running into the cap or a null widget.
    QCOMPARE(w, first);
    QCOMPARE(order, chain);

    // The page is chosen before showing, so the other page's widgets are hidden and Tab passes
    // over them.
    if (tabs)
        tabs->setCurrentIndex(page);
    root->show();
    QVERIFY(QTest::qWaitForWindowExposed(root));
    root->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(root));
    auto *start = root->findChild<QWidget *>(visits.first());
    // Focus is set programmatically and then awaited, because it only lands once the window is
    // active.
    start->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), start);
    QStringList seen { nameOf(QApplication::focusWidget()) };
    for (int i = 1; i < visits.size(); ++i) {
        // Each key goes to whatever holds the focus now, as a user's key press would.
        QTest::keyClick(
            QApplication::focusWidget(), Qt::Key_Tab, backward ? Qt::ShiftModifier : Qt::NoModifier);
        seen << nameOf(QApplication::focusWidget());
    }
    QCOMPARE(seen, visits);
    QCOMPARE(QApplication::focusWidget(), start); // round to the very widget, not only its group
    // Puts the dialog back on its first page for the rows that follow.
    if (tabs)
        tabs->setCurrentIndex(0);
}

// setupUi must not replace a name the caller set on the form beforehand, and on the main window it
// must install its central widget.
void tst_Forms::presetObjectNameKept()
{
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("named"));
    Ui_SettingsDialog settingsUi;
    settingsUi.setupUi(&dialog);
    QCOMPARE(dialog.objectName(), QStringLiteral("named"));

    QMainWindow window;
    window.setObjectName(QStringLiteral("named"));
    Ui_MainWindow mainUi;
    mainUi.setupUi(&window);
    QCOMPARE(window.objectName(), QStringLiteral("named"));
    QCOMPARE(window.centralWidget(), static_cast<QWidget *>(mainUi.centralWidget));
}

// Uses a fresh dialog, shown on the Network page so that clicks reach the check boxes.
void tst_Forms::limitBoxesDriveSpinBoxes()
{
    QDialog dialog;
    Ui_SettingsDialog ui;
    ui.setupUi(&dialog);
    ui.tabWidget->setCurrentIndex(1);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // A click passes the box's new state on; a state set from code does not.
    QTest::mouseClick(ui.downloadCheckBox, Qt::LeftButton);
    // Checking the download box enables only its own spin box; the upload spin box stays disabled.
    QVERIFY(ui.downloadCheckBox->isChecked());
    QVERIFY(ui.downloadSpin->isEnabled());
    QVERIFY(!ui.uploadSpin->isEnabled());
    QTest::mouseClick(ui.uploadCheckBox, Qt::LeftButton);
    QVERIFY(ui.uploadSpin->isEnabled());
    QTest::mouseClick(ui.downloadCheckBox, Qt::LeftButton);
    // A second click unchecks the box and disables the spin box again.
    QVERIFY(!ui.downloadSpin->isEnabled());
    ui.uploadCheckBox->setChecked(false);
    QVERIFY(ui.uploadSpin->isEnabled());

    // text() includes the suffix, so 128 reads as 128 KiB/s.
    ui.uploadSpin->setValue(128);
    QCOMPARE(ui.uploadSpin->text(), QStringLiteral("128 KiB/s"));
    // Values outside the range are clamped: 5 rises to the minimum of 32, and 2000000 falls to the
    // maximum of 1000000.
    ui.uploadSpin->setValue(5);
    QCOMPARE(ui.uploadSpin->value(), 32);
    ui.uploadSpin->setValue(2000000);
    QCOMPARE(ui.uploadSpin->value(), 1000000);
}

// Creates the application object, which the widgets and the focus and key handling need, and runs
// the test slots in the order they are declared.
QTEST_MAIN(tst_Forms)
#include "tst_forms.moc"
