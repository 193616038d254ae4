#pragma once

#include "station/core/station_options.h"
#include "station/registry/user_registry.h"
#include "station/shell/record_navigator.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QDataWidgetMapper;
class QLineEdit;
class QMessageBox;

namespace Ui {
class UsersScreen;
}

// The users' address book, one record at a time: Text1 to Text5 are bound
// to the record's five fields, Data1 pages through the records, "Nuevo"
// and "Guardar" add one, "Borrar" deletes the one shown. Opens its
// database when created and keeps it while hidden. Leaving a record whose
// changes are not stored (by paging, "Nuevo" or closing) asks first:
// store, discard, or stay. A store the database refuses is reported and
// the record stays on screen, still pending; a record that another
// station deleted meanwhile can be stored as a new one.
class UsersScreen : public QWidget
{
    Q_OBJECT

public:
    explicit UsersScreen(const StationOptions &options, QWidget *parent = nullptr);
    ~UsersScreen() override;

    // The record shown, -1 when none.
    int currentRow() const;
    const UserRegistry &registry() const { return m_registry; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void addRecord();
    void storeRecord();
    void deleteRecord();
    void moveTo(RecordNavigator::Move move);

    bool openRegistry();
    void showRecord(int row);
    void setBoxesLocked(bool locked);
    void finishAdding();
    bool isAdding() const;
    bool hasUnsavedChanges() const;
    void startAdding();
    void storeShownRecord(const std::function<void()> &stored);
    void askToStoreAsNew(const std::function<void()> &stored);
    void discardChanges();
    void leaveRecord(const std::function<void()> &then);
    void report(const QString &message);

    Ui::UsersScreen *ui;
    QList<QLineEdit *> m_boxes; // Text1 to Text5, as UserRegistry::Fields
    UserRegistry m_registry;
    QDataWidgetMapper *m_mapper;
    QPointer<QMessageBox> m_question;
};
