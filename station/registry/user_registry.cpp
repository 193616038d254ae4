#include "station/registry/user_registry.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QStandardPaths>

#include <sqlite3.h>

namespace {

const QString Sqlite = SqliteConnection::SqliteDriver;

// SQLITE_READONLY, or one of its extended codes, whose low byte is the
// primary code.
bool isReadOnlyError(const QSqlError &error)
{
    constexpr int PrimaryCodeBits = 0xff;
    bool isNumber = false;
    const int code = error.nativeErrorCode().toInt(&isNumber);
    return isNumber && (code & PrimaryCodeBits) == SQLITE_READONLY;
}

// QSqlTableModel takes an UPDATE that matched no record (another connection
// deleted it) for a success, and the changes would vanish without a word.
// Here the record is looked for after the UPDATE: when it is not there,
// the store fails and *gone says why.
class RegistryModel : public QSqlTableModel
{
public:
    RegistryModel(const QSqlDatabase &db, bool *gone, QObject *parent)
        : QSqlTableModel(parent, db)
        , m_gone(gone)
    { }

    // A text is held as the file will give it back (UserRegistry::storable),
    // so that the boxes never show what the file cannot keep.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (value.typeId() == QMetaType::QString)
            return QSqlTableModel::setData(index, UserRegistry::storable(value.toString()), role);
        return QSqlTableModel::setData(index, value, role);
    }

protected:
    bool updateRowInTable(int row, const QSqlRecord &values) override
    {
        const QSqlRecord key = primaryValues(row);
        if (!QSqlTableModel::updateRowInTable(row, values))
            return false;
        const QSqlDriver *driver = database().driver();
        QSqlQuery find(database());
        bool asked = find.prepare(
            driver->sqlStatement(QSqlDriver::SelectStatement, tableName(), key, false)
            + QLatin1Char(' ')
            + driver->sqlStatement(QSqlDriver::WhereStatement, tableName(), key, true));
        for (int i = 0; asked && i < key.count(); ++i)
            find.addBindValue(key.value(i));
        if (!asked || !find.exec()) {
            setLastError(find.lastError());
            return false;
        }
        if (find.next())
            return true;
        *m_gone = true;
        setLastError(
            QSqlError(QString(), tr("el registro ya no existe"), QSqlError::StatementError));
        return false;
    }

private:
    bool *m_gone;
};

} // namespace

const QString UserRegistry::Table = QStringLiteral("USUARIOS");
const QStringList UserRegistry::Fields = {
    QStringLiteral("NOMBRE"),    QStringLiteral("EMAIL"),    QStringLiteral("TELEFONO"),
    QStringLiteral("HRENTRADA"), QStringLiteral("HRSALIDA"),
};

UserRegistry::UserRegistry(const QString &driver, const QString &path, QObject *parent)
    : QObject(parent)
    , m_driver(driver)
    , m_path(path.isEmpty() ? defaultPath() : path)
    , m_connection(QStringLiteral("usuarios"))
{ }

UserRegistry::~UserRegistry()
{
    // The model holds the connection; it goes first.
    delete m_model;
    m_connection.close();
}

QString UserRegistry::storable(QString text)
{
    qsizetype marks = 0;
    while (marks < text.size() && text.at(marks) == QChar::ByteOrderMark)
        ++marks;
    text.remove(0, marks);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i; // a whole pair: any character past U+FFFF is kept
            continue;
        }
        if (c.isSurrogate() || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF)
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

QString UserRegistry::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/base.sqlite");
}

bool UserRegistry::fail(const QString &message)
{
    m_error = message;
    return false;
}

bool UserRegistry::open()
{
    if (m_model)
        return true;
    if (!QSqlDatabase::isDriverAvailable(m_driver))
        return fail(tr("No está disponible el controlador de bases de datos «%1».").arg(m_driver));
    if (!prepareFile())
        return false;

    if (!m_connection.open(m_path, SqliteConnection::Access::ReadWrite, m_driver))
        return fail(tr("No se puede abrir la base de datos %1: %2")
                        .arg(m_path, m_connection.errorString()));
    QSqlDatabase db = m_connection.database();
    if (!createTable()) {
        db.close();
        return false;
    }

    auto *model = new RegistryModel(db, &m_recordGone, this);
    model->setTable(Table);
    model->setEditStrategy(QSqlTableModel::OnManualSubmit);
    QString problem;
    if (model->primaryKey().count() != 1)
        problem = tr("la tabla %1 no tiene una clave de una columna").arg(Table);
    for (const QString &field : Fields)
        if (problem.isEmpty() && model->fieldIndex(field) < 0)
            problem = tr("a la tabla %1 le falta el campo %2").arg(Table, field);
    if (problem.isEmpty()) {
        m_keyColumn = model->fieldIndex(model->primaryKey().fieldName(0));
        model->setSort(m_keyColumn, Qt::AscendingOrder);
        if (!model->select())
            problem = SqliteConnection::errorText(model->lastError());
    }
    if (!problem.isEmpty()) {
        delete model;
        db.close();
        return fail(tr("No se puede abrir la base de datos %1: %2").arg(m_path, problem));
    }
    m_model = model;
    fetchAll();
    m_error.clear();
    return true;
}

bool UserRegistry::prepareFile()
{
    if (m_driver != Sqlite)
        return true; // a server's database is named, not a file
    const QFileInfo file(m_path);
    const QDir folder = file.absoluteDir();
    if (!folder.exists()) {
        // The user's data folder is made on a fresh machine; a folder named
        // by the user must exist, so that a mistyped path is noticed.
        if (m_path != defaultPath())
            return fail(tr("No existe la carpeta %1 de la base de datos.")
                            .arg(QDir::toNativeSeparators(folder.path())));
        if (!folder.mkpath(QStringLiteral(".")))
            return fail(tr("No se puede crear la carpeta %1 de la base de datos.")
                            .arg(QDir::toNativeSeparators(folder.path())));
    }
    if (file.exists() && !file.isFile())
        return fail(
            tr("%1 no es un fichero de base de datos.").arg(QDir::toNativeSeparators(m_path)));
    return true;
}

bool UserRegistry::createTable()
{
    QSqlDatabase db = m_connection.database();
    if (m_driver != Sqlite) {
        if (db.tables().contains(Table, Qt::CaseInsensitive))
            return true;
        return fail(tr("No está la tabla %1 en la base de datos %2.").arg(Table, m_path));
    }
    // Also tells a file that is not a database: SQLite reads it only now.
    QSqlQuery create(db);
    if (create.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS USUARIOS ("
                                   "ID INTEGER PRIMARY KEY AUTOINCREMENT, NOMBRE TEXT, "
                                   "EMAIL TEXT, TELEFONO TEXT, HRENTRADA TEXT, HRSALIDA TEXT)")))
        return true;
    return fail(tr("No se puede abrir la base de datos %1: %2")
                    .arg(m_path, SqliteConnection::errorText(create.lastError())));
}

void UserRegistry::fetchAll()
{
    while (m_model->canFetchMore())
        m_model->fetchMore();
}

int UserRegistry::column(const QString &field) const
{
    return m_model ? m_model->fieldIndex(field) : -1;
}

int UserRegistry::count() const
{
    return m_model ? m_model->rowCount() : 0;
}

QString UserRegistry::value(int row, const QString &field) const
{
    if (!m_model)
        return {};
    return m_model->data(m_model->index(row, column(field))).toString();
}

bool UserRegistry::hasPendingChanges() const
{
    return m_model && m_model->isDirty();
}

bool UserRegistry::isPendingNew(int row) const
{
    if (!m_model || row < 0 || row >= m_model->rowCount())
        return false;
    return m_model->isDirty(m_model->index(row, m_keyColumn))
        && m_model->data(m_model->index(row, m_keyColumn)).isNull();
}

int UserRegistry::addNew()
{
    if (!m_model)
        return -1;
    const int row = m_model->rowCount();
    return m_model->insertRow(row) ? row : -1;
}

int UserRegistry::rowOf(const QVariant &key) const
{
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (m_model->data(m_model->index(row, m_keyColumn)) == key)
            return row;
    return -1;
}

UserRegistry::Pending UserRegistry::pendingAt(int row) const
{
    Pending pending;
    pending.key = m_model->data(m_model->index(row, m_keyColumn));
    for (const QString &field : Fields) {
        const QModelIndex index = m_model->index(row, column(field));
        pending.values.append({index.column(), m_model->data(index)});
        if (pending.key.isNull() || m_model->isDirty(index))
            pending.changed << index.column();
    }
    return pending;
}

// Puts pending changes back in the model, as a new record when asNew; the
// record's row, or -1 when it is no longer there.
int UserRegistry::restore(const Pending &pending, bool asNew)
{
    int row = -1;
    if (asNew || pending.key.isNull()) {
        row = m_model->rowCount();
        if (!m_model->insertRow(row))
            return -1;
    } else {
        row = rowOf(pending.key);
        if (row < 0)
            return -1;
    }
    if (pending.removed)
        return m_model->removeRow(row) ? row : -1;
    for (const auto &[field, value] : pending.values)
        if (asNew || pending.changed.contains(field))
            m_model->setData(m_model->index(row, field), value);
    return row;
}

// Submits the model's changes, those of pending at row; row is where the
// record is afterwards. Returns what went wrong, or an empty text.
QString UserRegistry::submit(const Pending &pending, int &row)
{
    m_recordGone = false;
    if (m_model->submitAll())
        return {};
    if (m_recordGone)
        return SqliteConnection::errorText(m_model->lastError());
    // SQLite keeps a file that it could not open for writing read-only
    // until it is opened again: once the file is writable, it is.
    if (m_driver != Sqlite || !isReadOnlyError(m_model->lastError())
        || !QFileInfo(m_path).isWritable())
        return SqliteConnection::errorText(m_model->lastError());
    m_model->revertAll();
    QSqlDatabase db = m_connection.database();
    db.close();
    if (!db.open())
        return SqliteConnection::errorText(db.lastError());
    // setTable() also drops the model's prepared statements, which died
    // with the old connection.
    m_model->setTable(Table);
    m_model->setSort(m_keyColumn, Qt::AscendingOrder);
    if (!m_model->select())
        return SqliteConnection::errorText(m_model->lastError());
    fetchAll();
    row = restore(pending);
    if (row < 0 && pending.removed)
        return {}; // gone meanwhile: nothing left to delete
    if (row < 0) {
        // Deleted by someone else meanwhile: kept, as a new record.
        m_recordGone = true;
        row = restore(pending, true);
        return tr("el registro ya no existe");
    }
    return m_model->submitAll() ? QString() : SqliteConnection::errorText(m_model->lastError());
}

int UserRegistry::store(int row)
{
    m_recordGone = false;
    if (!m_model)
        return -1;
    const Pending pending = pendingAt(row);
    m_pendingRow = row;
    if (const QString problem = submit(pending, m_pendingRow); !problem.isEmpty()) {
        m_error = m_recordGone
            ? tr("Este registro ya no existe en la base de datos %1: otro puesto lo ha borrado.")
                  .arg(m_path)
            : tr("No se pudo guardar en la base de datos %1: %2").arg(m_path, problem);
        return -1;
    }
    fetchAll();
    m_pendingRow = -1;
    if (pending.key.isNull()) // new records get the highest key
        return m_model->rowCount() - 1;
    const int stored = rowOf(pending.key);
    return stored >= 0 ? stored : qMin(row, m_model->rowCount() - 1); // deleted since
}

int UserRegistry::pendingAsNew(int row)
{
    if (!m_model || row < 0 || row >= m_model->rowCount())
        return -1;
    const Pending pending = pendingAt(row);
    // The old record stays on view, as it was, until the next store reads
    // the table again.
    m_model->revertRow(row);
    return restore(pending, true);
}

void UserRegistry::discard()
{
    if (m_model)
        m_model->revertAll();
}

bool UserRegistry::remove(int row)
{
    if (!m_model || row < 0 || row >= m_model->rowCount())
        return fail(tr("No hay ningún registro que borrar."));
    Pending pending;
    pending.key = m_model->data(m_model->index(row, m_keyColumn));
    pending.removed = true;
    QString problem = m_model->removeRow(row) ? submit(pending, row)
                                              : SqliteConnection::errorText(m_model->lastError());
    if (problem.isEmpty()) {
        fetchAll();
        return true;
    }
    m_error = tr("No se pudo borrar en la base de datos %1: %2").arg(m_path, problem);
    m_model->revertAll();
    return false;
}
