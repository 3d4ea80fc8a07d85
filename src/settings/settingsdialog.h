#pragma once

#include <QDialog>

QT_BEGIN_NAMESPACE
namespace Ui {
class SettingsDialog;
}
QT_END_NAMESPACE

// The player's launcher settings: seeding, µTP, rate limits, connections and the game data folder.
// Loads the bt/ keys each time it is shown and writes them back on OK; a changed game data folder
// is announced before the network keys are written.
class SettingsDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsDialog)

public:
    explicit SettingsDialog(QWidget *parent = nullptr);
    ~SettingsDialog() override;

signals:
    // The player asks for the debug report.
    void debugRequested();
    // The game data folder changed from the first to the second (absolute, '/' separators).
    void moveGameDataRequested(QString, QString);

public slots:
    // Hides QWidget::show(): reloads every widget from the stored settings, then shows the dialog.
    void show();
    // Writes the settings (announcing a changed folder first) and closes with the accepted result.
    void accept() override;
    // Lets the player pick a new game data folder; only an empty, writable one is taken.
    void selectPath();

protected:
    bool focusNextPrevChild(bool next) override;

private:
    void setTabChain();

    Ui::SettingsDialog *ui;
};
