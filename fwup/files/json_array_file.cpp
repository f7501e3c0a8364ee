#include "fwup/files/json_array_file.h"

#include "fwup/files/log_line.h"
#include "fwup/files/move_aside.h"
#include "fwup/files/save_file_leftovers.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QRegularExpression>

namespace fwup {

namespace {

// Such a file is read often (the serial-number record at every identification): what is wrong with
// it is warned about once, and again only when that changes or after it was used whole in between.
QHash<QString, QString> &last_warnings()
{
    static QHash<QString, QString> warned;
    return warned;
}

void warn_once(QString const &path, QString const &text)
{
    if (last_warnings().value(path) == text)
        return;
    last_warnings().insert(path, text);
    qWarning().noquote() << text;
}

// The complete elements at the start of the top-level array of a damaged text: it is split at the
// array's own commas, outside strings and nested values, up to the array's end or the text's.
QJsonArray readable_elements(QByteArray const &text)
{
    QJsonArray elements;
    int at = 0;
    while (at < text.size() && QChar::isSpace(uchar(text.at(at))))
        ++at;
    if (at == text.size() || text.at(at) != '[')
        return elements;
    auto const take = [&](int start, int end) {
        QByteArray const element = text.mid(start, end - start).trimmed();
        if (element.isEmpty())
            return;
        QJsonDocument const wrapped = QJsonDocument::fromJson('[' + element + ']');
        if (wrapped.isArray() && wrapped.array().size() == 1)
            elements.append(wrapped.array().first());
    };
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    int start = ++at;
    // Where the text stops, the last element counts when it is complete.
    for (;; ++at) {
        if (at == text.size()) {
            take(start, at);
            break;
        }
        char const c = text.at(at);
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) {
                take(start, at);
                break;
            }
            --depth;
        } else if (c == ',' && depth == 0) {
            take(start, at);
            start = at + 1;
        }
    }
    return elements;
}

} // namespace

JsonArrayFile JsonArrayFile::read(QString const &path, qint64 maxSize, QString const &noun)
{
    QFileInfo const info(path);
    remove_save_file_leftovers(info.absoluteDir(), QRegularExpression::escape(info.fileName()));

    JsonArrayFile file;
    QByteArray content;
    RegularFile const read = RegularFile::read(path, maxSize, content, RegularFile::RefuseLinks);
    file.status = read.status;
    if (read.status == RegularFile::Missing) {
        last_warnings().remove(path);
        return file;
    }
    if (read.status != RegularFile::Opened) {
        file.problem = read.reason;
        warn_once(path, log_line(qPrintable("Not using the " + noun), path, "-", qPrintable(read.reason)));
        return file;
    }

    int const zero = content.indexOf('\0');
    QByteArray const text = zero >= 0 ? content.left(zero) : content;
    QJsonParseError error{};
    QJsonDocument const document = QJsonDocument::fromJson(text, &error);
    file.isArray = document.isArray();
    if (zero >= 0)
        file.problem = QStringLiteral("it holds a zero byte at offset %1").arg(zero);
    else if (text.trimmed().isEmpty())
        ; // nothing written yet
    else if (error.error != QJsonParseError::NoError)
        file.problem = QStringLiteral("it does not parse: %1 at offset %2").arg(error.errorString()).arg(error.offset);
    else if (!file.isArray)
        file.problem = QStringLiteral("it is not a JSON array");

    if (file.problem.isEmpty()) {
        last_warnings().remove(path);
        file.entries = document.array();
        return file;
    }
    file.damaged = true;
    file.entries = file.isArray ? document.array() : readable_elements(text);
    warn_once(path, log_line(qPrintable("The " + noun), path, "is damaged -",
                             qPrintable(QStringLiteral("%1; %2 entries can still be read")
                                            .arg(file.problem)
                                            .arg(file.entries.size()))));
    return file;
}

void JsonArrayFile::replace(QString const &path, QJsonArray const &replacement, QString const &noun) const
{
    // What could not be read is not replaced: neither a large file nor whatever a link leads to.
    if (status != RegularFile::Opened && status != RegularFile::Missing)
        return;
    QString aside;
    if (damaged) {
        aside = move_aside(path, QStringLiteral("unreadable"));
        if (aside.isEmpty()) {
            warn_once(path, log_line(qPrintable("Failed to move the damaged " + noun), path, "aside; it is not replaced"));
            return;
        }
        qWarning().noquote() << log_line(qPrintable("Kept the damaged " + noun), path, "as", aside)
                                    + QStringLiteral("; the new one holds the %1 entries that could still be read")
                                          .arg(entries.size());
    }
    RegularFile const written =
        RegularFile::replaceWhole(path, QJsonDocument(replacement).toJson(QJsonDocument::Indented));
    // Nothing took its place: the damaged file is in place again, for the next write to keep aside.
    if (written.status != RegularFile::Opened && !aside.isEmpty())
        QDir().rename(aside, path);
    if (written.status == RegularFile::Refused)
        warn_once(path, log_line(qPrintable("Not using the " + noun), path, "-", qPrintable(written.reason)));
    else if (written.status != RegularFile::Opened)
        warn_once(path, log_line(qPrintable("Failed to write the " + noun), path, "-", qPrintable(written.reason)));
}

} // namespace fwup
