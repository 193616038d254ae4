#include "station/shell/users_screen.h"
#include "ui_users_screen.h"

#include "shared/core/problem_report.h"
#include "shared/widgets/form_colours.h"
#include "shared/widgets/form_keys.h"
#include "shared/widgets/problem_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDataWidgetMapper>
#include <QMessageBox>
#include <QSqlTableModel>

#include <limits>

UsersScreen::UsersScreen(const StationOptions &options, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::UsersScreen)
    , m_registry(options.databaseDriver, options.databasePath)
    , m_mapper(new QDataWidgetMapper(this))
{
    ui->setupUi(this);
    setUpForm(this, FormColour::Teal);
    // The labels keep the default back colour and fit their captions.
    for (QLabel *label : {ui->Label1, ui->Label2, ui->Label3, ui->Label4, ui->Label5}) {
        QPalette face = label->palette();
        face.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
        label->setPalette(face);
        label->setAutoFillBackground(true);
        label->adjustSize();
    }
    m_boxes = {ui->Text1, ui->Text2, ui->Text3, ui->Text4, ui->Text5};
    // A box holds 32,767 characters unless told otherwise: a longer field
    // would be cut on view, and cut again when stored.
    for (QLineEdit *box : std::as_const(m_boxes))
        box->setMaxLength(std::numeric_limits<int>::max());
    // The boxes' texts reach the record only when it is stored.
    m_mapper->setSubmitPolicy(QDataWidgetMapper::ManualSubmit);

    connect(ui->cmd, &QPushButton::clicked, this, &UsersScreen::addRecord);
    connect(ui->Command3, &QPushButton::clicked, this, &UsersScreen::storeRecord);
    connect(ui->Command2, &QPushButton::clicked, this, &UsersScreen::deleteRecord);
    connect(ui->cmdregresar, &QPushButton::clicked, this, &QWidget::hide);
    connect(ui->Data1, &RecordNavigator::moveRequested, this, &UsersScreen::moveTo);
    // No default button: Enter presses the focused button.
    FormKeys::install(this);

    ui->cmdregresar->setFocus();
    if (openRegistry()) {
        showRecord(0);
    } else {
        showRecord(-1);
        // Told once the screen is on view.
        QMetaObject::invokeMethod(
            this, [this] { report(m_registry.errorString()); }, Qt::QueuedConnection);
    }
}

UsersScreen::~UsersScreen()
{
    delete ui;
}

int UsersScreen::currentRow() const
{
    return m_mapper->model() ? m_mapper->currentIndex() : -1;
}

bool UsersScreen::openRegistry()
{
    if (m_registry.isOpen())
        return true;
    if (!m_registry.open())
        return false;
    m_mapper->setModel(m_registry.model());
    for (int i = 0; i < m_boxes.size(); ++i)
        m_mapper->addMapping(m_boxes[i], m_registry.column(UserRegistry::Fields[i]));
    return true;
}

void UsersScreen::showRecord(int row)
{
    if (row >= 0 && row < m_registry.count()) {
        m_mapper->setCurrentIndex(row);
        return;
    }
    for (QLineEdit *box : std::as_const(m_boxes))
        box->clear();
}

void UsersScreen::setBoxesLocked(bool locked)
{
    for (QLineEdit *box : std::as_const(m_boxes))
        box->setReadOnly(locked);
}

void UsersScreen::report(const QString &message)
{
    reportProblem(this, windowTitle(), message);
}

bool UsersScreen::isAdding() const
{
    return m_registry.isPendingNew(currentRow());
}

bool UsersScreen::hasUnsavedChanges() const
{
    if (m_registry.hasPendingChanges())
        return true;
    const int row = currentRow();
    if (row < 0)
        return false;
    for (int i = 0; i < m_boxes.size(); ++i)
        if (m_boxes[i]->text() != m_registry.value(row, UserRegistry::Fields[i]))
            return true;
    return false;
}

// Writes the boxes' texts into the shown record, stores it, then runs
// stored. When the database refuses, says why and leaves the record
// pending, as typed. When another station deleted the record meanwhile,
// offers to store it as a new one; kept pending otherwise.
void UsersScreen::storeShownRecord(const std::function<void()> &stored)
{
    const bool adding = isAdding();
    m_mapper->submit();
    const int row = m_registry.store(currentRow());
    if (row >= 0) {
        showRecord(row);
        if (adding)
            finishAdding();
        stored();
        return;
    }
    // Where the record waits, should the store have read the table again.
    m_mapper->setCurrentIndex(m_registry.pendingRow());
    if (m_registry.recordGone())
        askToStoreAsNew(stored);
    else
        report(m_registry.errorString());
}

void UsersScreen::askToStoreAsNew(const std::function<void()> &stored)
{
    reportOnStderr(m_registry.errorString());
    auto *question = new QMessageBox(QMessageBox::Warning, windowTitle(), m_registry.errorString(),
                                     QMessageBox::NoButton, this);
    question->setObjectName(QStringLiteral("pregunta-borrado"));
    question->setInformativeText(tr("¿Desea guardarlo como un registro nuevo? Si no, sigue "
                                    "en pantalla sin guardar."));
    QPushButton *asNew = question->addButton(tr("Guardar como &nuevo"), QMessageBox::AcceptRole);
    question->addButton(tr("Dejar &pendiente"), QMessageBox::RejectRole);
    question->setDefaultButton(asNew);
    question->setAttribute(Qt::WA_DeleteOnClose);
    connect(question, &QMessageBox::finished, this, [this, question, asNew, stored] {
        if (question->clickedButton() != asNew)
            return;
        const int row = m_registry.pendingAsNew(currentRow());
        if (row < 0)
            return;
        // From here on it is a new record: "Guardar" stores it.
        m_mapper->setCurrentIndex(row);
        startAdding();
        storeShownRecord(stored);
    });
    m_question = question;
    question->open();
}

void UsersScreen::discardChanges()
{
    const bool adding = isAdding();
    m_registry.discard();
    if (adding)
        finishAdding();
    else
        m_mapper->revert();
}

// The new record is stored or dropped: back to browsing, boxes as they
// are; an empty table shows empty locked boxes.
void UsersScreen::finishAdding()
{
    ui->cmd->setEnabled(true);
    ui->Command3->setEnabled(false);
    ui->Command2->setEnabled(true);
    if (m_registry.count() == 0) {
        showRecord(-1);
        setBoxesLocked(true);
    }
}

// Runs then once the shown record has nothing left unstored: at once, or
// after the user chose to store the changes (and they were stored) or to
// discard them. Choosing to stay runs nothing.
void UsersScreen::leaveRecord(const std::function<void()> &then)
{
    if (!hasUnsavedChanges()) {
        then();
        return;
    }
    if (m_question && m_question->isVisible()) { // an answered one is on its way out
        m_question->raise();
        return;
    }
    auto *question = new QMessageBox(QMessageBox::Question, windowTitle(),
                                     isAdding() ? tr("El registro nuevo no está guardado.")
                                                : tr("Los cambios de este registro no están "
                                                     "guardados."),
                                     QMessageBox::NoButton, this);
    question->setObjectName(QStringLiteral("pregunta"));
    question->setInformativeText(tr("¿Desea guardarlo antes de seguir?"));
    QPushButton *store = question->addButton(tr("&Guardar"), QMessageBox::AcceptRole);
    QPushButton *discard = question->addButton(tr("&Descartar"), QMessageBox::DestructiveRole);
    question->addButton(tr("&Cancelar"), QMessageBox::RejectRole);
    question->setDefaultButton(store);
    question->setAttribute(Qt::WA_DeleteOnClose);
    connect(question, &QMessageBox::finished, this, [this, question, store, discard, then] {
        if (question->clickedButton() == store) {
            storeShownRecord(then);
        } else if (question->clickedButton() == discard) {
            discardChanges();
            then();
        }
    });
    m_question = question;
    question->open();
}

void UsersScreen::addRecord()
{
    leaveRecord([this] {
        if (!openRegistry()) {
            report(m_registry.errorString());
            return;
        }
        const int row = m_registry.addNew();
        if (row < 0)
            return;
        m_mapper->setCurrentIndex(row);
        for (QLineEdit *box : std::as_const(m_boxes))
            box->setText(QStringLiteral("  "));
        startAdding();
    });
}

// A new record on view: "Guardar" enabled, the boxes open.
void UsersScreen::startAdding()
{
    ui->cmd->setEnabled(false);
    ui->Command3->setEnabled(true);
    ui->Text1->setFocus();
    setBoxesLocked(false);
    ui->Command2->setEnabled(false);
}

void UsersScreen::storeRecord()
{
    // A refused store keeps the record pending, and "Guardar" for another
    // try. With nothing pending there is nothing to store, only the buttons.
    if (isAdding())
        storeShownRecord([] {});
    else
        finishAdding();
}

void UsersScreen::deleteRecord()
{
    if (ui->Text1->text().isEmpty()) {
        setBoxesLocked(true);
        ui->Command2->setEnabled(true);
        return;
    }
    const int row = currentRow();
    if (row < 0 || isAdding()) {
        report(tr("No hay ningún registro que borrar."));
        return;
    }
    if (!m_registry.remove(row)) {
        report(m_registry.errorString());
        return;
    }
    // The record before it; after the first, the new first; none is left
    // on an empty table.
    showRecord(qMin(qMax(row - 1, 0), m_registry.count() - 1));
    if (m_registry.count() == 0)
        setBoxesLocked(true);
}

void UsersScreen::moveTo(RecordNavigator::Move move)
{
    const auto target = [move](int from, int count) {
        switch (move) {
        case RecordNavigator::Move::First:
            return 0;
        case RecordNavigator::Move::Previous:
            return qMax(from - 1, 0);
        case RecordNavigator::Move::Next:
            return qMin(from + 1, count - 1);
        case RecordNavigator::Move::Last:
            break;
        }
        return count - 1;
    };
    const int from = currentRow();
    if (m_registry.count() == 0 || target(from, m_registry.count()) == from)
        return; // already there, as at either end
    leaveRecord([this, from, target] { showRecord(target(from, m_registry.count())); });
}

void UsersScreen::closeEvent(QCloseEvent *event)
{
    if (!hasUnsavedChanges()) {
        event->accept();
        return;
    }
    event->ignore();
    leaveRecord([this] { close(); });
}
