#include "settingsdialog.h"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>

#include "paths.h"
#include "ui_settingsdialog.h"

namespace {
const QString kSeedEnabled = QStringLiteral("bt/seed_enabled");
const QString kDataPath = QStringLiteral("bt/datapath");
const QString kDownloadLimitEnabled = QStringLiteral("bt/download_limit_enabled");
const QString kUploadLimitEnabled = QStringLiteral("bt/upload_limit_enabled");
const QString kDownloadLimitValue = QStringLiteral("bt/download_limit_value");
const QString kUploadLimitValue = QStringLiteral("bt/upload_limit_value");
const QString kConnectionsLimitValue = QStringLiteral("bt/connections_limit_value");
const QString kUtpEnabled = QStringLiteral("bt/utp_enabled");

const bool kSeedEnabledDefault = true;
const bool kLimitEnabledDefault = false;
const int kLimitValueDefault = 128;
const int kConnectionsLimitDefault = 32;
const bool kUtpEnabledDefault = true;
} // namespace

SettingsDialog::SettingsDialog(QWidget *parent) : QDialog(parent), ui(new Ui::SettingsDialog)
{
    ui->setupUi(this);
    setTabChain();
    connect(ui->debugLinkButton, &QCommandLinkButton::clicked, this, &SettingsDialog::debugRequested);
    connect(ui->dataPathButton, &QToolButton::clicked, this, &SettingsDialog::selectPath);
}

// The tab chain: seedCheckBox, dataPathEdit, dataPathButton, buttonBox, downloadCheckBox,
// downloadSpin, uploadCheckBox, uploadSpin, connectionsSpin, utpCheckBox, debugLinkButton,
// tabWidget. Qt 6.4's QWidget::setTabOrder() cuts the focus chain in two when the second widget
// contains the first (the tab widget holds the pages), and it passes over the button box, which
// takes no focus itself. So the chain is laid on the widgets that do take the focus: the box's
// buttons in the box's own order, and the tab widget's bar.
void SettingsDialog::setTabChain()
{
    QList<QWidget *> chain { ui->seedCheckBox, ui->dataPathEdit, ui->dataPathButton };
    for (QWidget *w = ui->buttonBox->nextInFocusChain(); ui->buttonBox->isAncestorOf(w);
         w = w->nextInFocusChain()) {
        if (w->focusPolicy() != Qt::NoFocus)
            chain << w;
    }
    chain << ui->downloadCheckBox << ui->downloadSpin << ui->uploadCheckBox << ui->uploadSpin
          << ui->connectionsSpin << ui->utpCheckBox << ui->debugLinkButton << ui->tabWidget->focusProxy();
    for (int i = 1; i < chain.size(); ++i)
        setTabOrder(chain.at(i - 1), chain.at(i));
}

// Qt 6.4 lets Tab on the tab bar leave the tab widget, passing over every field inside it. The
// chain leads from the bar back to the General page's fields, so there the step is taken here;
// any other step is Qt's own.
bool SettingsDialog::focusNextPrevChild(bool next)
{
    QWidget *bar = ui->tabWidget->focusProxy();
    if (next && bar && focusWidget() == bar) {
        for (QWidget *w = bar->nextInFocusChain(); w != bar; w = w->nextInFocusChain()) {
            if (w == ui->tabWidget || !(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(this)
                || !w->isEnabled())
                continue;
            if (!ui->tabWidget->isAncestorOf(w))
                break;
            w->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QDialog::focusNextPrevChild(next);
}

SettingsDialog::~SettingsDialog()
{
    delete ui;
}

void SettingsDialog::show()
{
    QSettings settings;
    const bool downloadLimited = settings.value(kDownloadLimitEnabled, kLimitEnabledDefault).toBool();
    const bool uploadLimited = settings.value(kUploadLimitEnabled, kLimitEnabledDefault).toBool();

    ui->seedCheckBox->setChecked(settings.value(kSeedEnabled, kSeedEnabledDefault).toBool());
    ui->dataPathEdit->setText(QDir::toNativeSeparators(gameDataPath(settings)));
    ui->downloadCheckBox->setChecked(downloadLimited);
    ui->uploadCheckBox->setChecked(uploadLimited);
    // Set from code, the check boxes emit no clicked(), so the spin boxes follow them here.
    ui->downloadSpin->setEnabled(downloadLimited);
    ui->uploadSpin->setEnabled(uploadLimited);
    // Out-of-range stored values are brought into range by the spin boxes and written back so.
    ui->downloadSpin->setValue(settings.value(kDownloadLimitValue, kLimitValueDefault).toInt());
    ui->uploadSpin->setValue(settings.value(kUploadLimitValue, kLimitValueDefault).toInt());
    ui->connectionsSpin->setValue(settings.value(kConnectionsLimitValue, kConnectionsLimitDefault).toInt());
    ui->utpCheckBox->setChecked(settings.value(kUtpEnabled, kUtpEnabledDefault).toBool());

    setVisible(true);
}

void SettingsDialog::accept()
{
    QSettings settings;
    settings.setValue(kSeedEnabled, ui->seedCheckBox->isChecked());

    // QDir equality: the same folder written with other separators or a trailing one is unchanged.
    const QDir oldFolder(gameDataPath(settings));
    const QDir newFolder(QDir::fromNativeSeparators(ui->dataPathEdit->text()));
    if (oldFolder != newFolder) {
        // Written before the request: the relocation reads the new folder from the store.
        settings.setValue(kDataPath, ui->dataPathEdit->text());
        emit moveGameDataRequested(oldFolder.absolutePath(), newFolder.absolutePath());
    }

    // Only now the network values: a relocation reopens the engine with the previous ones, and
    // accepted() below hands these to it.
    settings.setValue(kDownloadLimitEnabled, ui->downloadCheckBox->isChecked());
    settings.setValue(kUploadLimitEnabled, ui->uploadCheckBox->isChecked());
    settings.setValue(kDownloadLimitValue, ui->downloadSpin->value());
    settings.setValue(kUploadLimitValue, ui->uploadSpin->value());
    settings.setValue(kConnectionsLimitValue, ui->connectionsSpin->value());
    settings.setValue(kUtpEnabled, ui->utpCheckBox->isChecked());

    QDialog::accept();
}

void SettingsDialog::selectPath()
{
    QDir current(ui->dataPathEdit->text());
    // The chooser opens in the current folder, so it must exist.
    if (!current.exists())
        current.mkdir(current.absolutePath());

    const QString path = QFileDialog::getExistingDirectory(
        this, tr("Choose path to store game"), current.absolutePath(), QFileDialog::ShowDirsOnly);
    if (path.isEmpty())
        return;
    QDir chosen(path);
    if (chosen == current)
        return;

    qDebug() << "SettingsDialog::selectPath() validating path" << path;

    if (!QFileInfo(path).isWritable()) {
        QMessageBox::critical(this, tr("Unable to use selected directory"),
            tr("Unable to use selected directory\n\nDirectory is not writable, make sure that you are not "
               "using system directory."));
        return;
    }
    // rmdir removes only an empty folder: that is the emptiness test.
    if (!chosen.rmdir(path)) {
        QMessageBox::critical(this, tr("Unable to use selected directory"),
            tr("Unable to use selected directory\n\nDirectory is not empty, we need empty directory to "
               "relocate game data."));
        return;
    }
    chosen.mkdir(path);
    ui->dataPathEdit->setText(path);
}
