// The users' registry, whose fields a person fills in (or pastes) at will:
// any text in any of the five fields is stored in the SQLite file whole and
// reads back the same, through the registry and through a connection of
// its own; a change to a stored record too; and the record can be deleted.
#include "station/registry/user_registry.h"
#include "tests/fuzz/fuzz_check.h"

#include <QDebug>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlTableModel>
#include <QTemporaryDir>
#include <QVariant>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

std::unique_ptr<QTemporaryDir> scratch;
std::unique_ptr<UserRegistry> registry;
const QString Reader = QStringLiteral("fuzz-reader");

// As UTF-8 (a paste from most programs) or as raw UTF-16, lone surrogates
// and all.
QString fieldText(FuzzedDataProvider &input)
{
    const bool utf16 = input.ConsumeBool();
    const std::string bytes = input.ConsumeRandomLengthString(1 << 16);
    if (utf16) {
        QString text(qsizetype(bytes.size()) / 2, Qt::Uninitialized);
        std::memcpy(text.data(), bytes.data(), size_t(text.size()) * sizeof(QChar));
        return text;
    }
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// What the registry promises to keep: every character, but for the few
// that SQLite's UTF-8 cannot hold (U+FFFD instead) and byte order marks at
// the start.
QStringList storableTexts(const QStringList &texts)
{
    QStringList kept;
    for (const QString &text : texts) {
        kept << UserRegistry::storable(text);
        LUM_FUZZ_CHECK(UserRegistry::storable(kept.last()) == kept.last());
        LUM_FUZZ_CHECK(kept.last().size() <= text.size());
    }
    return kept;
}

// The record of that key as the file holds it, read by another connection.
QStringList storedFields(const QVariant &key)
{
    QSqlQuery query(QSqlDatabase::database(Reader));
    LUM_FUZZ_CHECK(query.prepare(QStringLiteral("SELECT ") + UserRegistry::Fields.join(u',')
                                 + QStringLiteral(" FROM USUARIOS WHERE ID = ?")));
    query.addBindValue(key);
    LUM_FUZZ_CHECK(query.exec());
    QStringList fields;
    if (query.next())
        for (int i = 0; i < UserRegistry::Fields.size(); ++i)
            fields << query.value(i).toString();
    return fields;
}

void checkStored(int row, const QStringList &texts)
{
    LUM_FUZZ_CHECK(row >= 0);
    QStringList shown;
    for (const QString &field : UserRegistry::Fields)
        shown << registry->value(row, field);
    if (shown != texts)
        qWarning() << "stored:" << texts << "shown:" << shown;
    LUM_FUZZ_CHECK(shown == texts);
    const QSqlTableModel *model = registry->model();
    const QVariant key = model->data(model->index(row, model->fieldIndex(QStringLiteral("ID"))));
    LUM_FUZZ_CHECK(storedFields(key) == texts);
}

void setFields(int row, const QStringList &texts)
{
    QSqlTableModel *model = registry->model();
    for (int i = 0; i < texts.size(); ++i)
        LUM_FUZZ_CHECK(
            model->setData(model->index(row, registry->column(UserRegistry::Fields[i])), texts[i]));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    startQt(argc, argv);
    scratch = makeScratchFolder();
    const QString file = scratch->filePath(QStringLiteral("base.sqlite"));
    registry = std::make_unique<UserRegistry>(QStringLiteral("QSQLITE"), file);
    LUM_FUZZ_CHECK(registry->open());
    QSqlDatabase reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), Reader);
    reader.setDatabaseName(file);
    LUM_FUZZ_CHECK(reader.open());
    // Put away before Qt's application object, which goes at exit too.
    std::atexit([] {
        registry.reset();
        QSqlDatabase::database(Reader, false).close();
        QSqlDatabase::removeDatabase(Reader);
        scratch.reset();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const int records = registry->count();

    QStringList texts;
    for (int i = 0; i < UserRegistry::Fields.size(); ++i)
        texts << fieldText(input);
    const int added = registry->addNew();
    setFields(added, texts);
    texts = storableTexts(texts);
    int row = registry->store(added);
    checkStored(row, texts);

    // A field of the stored record changed, and stored again.
    const int field = input.ConsumeIntegralInRange<int>(0, int(texts.size()) - 1);
    texts[field] = fieldText(input);
    setFields(row, texts);
    texts = storableTexts(texts);
    row = registry->store(row);
    checkStored(row, texts);

    LUM_FUZZ_CHECK(registry->remove(row));
    LUM_FUZZ_CHECK(registry->count() == records);
    LUM_FUZZ_CHECK(!registry->hasPendingChanges());
    return 0;
}
