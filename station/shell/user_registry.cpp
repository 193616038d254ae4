#include "user_registry.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QStandardPaths>

namespace {

const QString Sqlite = QStringLiteral("QSQLITE");

// The database's own words when it has any ("database is locked"), else
// the driver's.
QString errorText(const QSqlError &error)
{
    for (const QString &text : {error.databaseText().trimmed(), error.driverText().trimmed()})
        if (!text.isEmpty())
            return text;
    return QObject::tr("error desconocido");
}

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
{
    static int connections = 0;
    m_connection = QStringLiteral("usuarios-%1").arg(++connections);
}

UserRegistry::~UserRegistry()
{
    // The model holds the connection; it goes first.
    delete m_model;
    if (QSqlDatabase::contains(m_connection)) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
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

    QSqlDatabase db = QSqlDatabase::contains(m_connection)
        ? QSqlDatabase::database(m_connection, false)
        : QSqlDatabase::addDatabase(m_driver, m_connection);
    db.setDatabaseName(m_path);
    if (m_driver == Sqlite) // a locked file is reported soon, not waited on
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=250"));
    if (!db.open())
        return fail(
            tr("No se puede abrir la base de datos %1: %2").arg(m_path, errorText(db.lastError())));
    if (!createTable()) {
        db.close();
        return false;
    }

    auto *model = new QSqlTableModel(this, db);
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
            problem = errorText(model->lastError());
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
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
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
    return fail(
        tr("No se puede abrir la base de datos %1: %2").arg(m_path, errorText(create.lastError())));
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

int UserRegistry::store(int row)
{
    if (!m_model)
        return -1;
    const QVariant key = m_model->data(m_model->index(row, m_keyColumn));
    if (!m_model->submitAll()) {
        m_error = tr("No se pudo guardar en la base de datos %1: %2")
                      .arg(m_path, errorText(m_model->lastError()));
        return -1;
    }
    fetchAll();
    if (key.isNull()) // new records get the highest key
        return m_model->rowCount() - 1;
    for (int r = 0; r < m_model->rowCount(); ++r)
        if (m_model->data(m_model->index(r, m_keyColumn)) == key)
            return r;
    return qMin(row, m_model->rowCount() - 1); // deleted meanwhile by someone else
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
    if (m_model->removeRow(row) && m_model->submitAll()) {
        fetchAll();
        return true;
    }
    m_error = tr("No se pudo borrar en la base de datos %1: %2")
                  .arg(m_path, errorText(m_model->lastError()));
    m_model->revertAll();
    return false;
}
