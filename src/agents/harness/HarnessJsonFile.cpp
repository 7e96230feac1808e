/*
 * Lays out a JSON value as text by recursion, appending to a single byte array, and writes bytes
 * to disk with a failure turned into an exception. The layout is built by hand, with Qt formatting
 * just the keys and scalars. The two functions share no state.
 */
#include "HarnessJsonFile.h"

#include "services/SerialFileWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace nemba::harness {

namespace {

// A scalar as Qt writes it inside an array (which leaves "/" alone).
QByteArray scalarText(const QJsonValue &value)
{
    // A scalar is wrapped because a QJsonDocument holds an object or an array at its top; cutting
    // the brackets off turns ["a"] into "a", quoted and escaped.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

void write(const QJsonValue &value, int depth, QByteArray &out)
{
    // Members sit one level deeper than the bracket that closes them: at depth 1 they get four
    // spaces, the bracket two.
    const QByteArray indent((depth + 1) * 2, ' ');
    const QByteArray closing(depth * 2, ' ');
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        if (object.isEmpty()) {
            // An empty container keeps a blank line between its brackets.
            out += "{\n\n" + closing + "}";
            return;
        }
        out += "{\n";
        // QJsonObject iterates its keys sorted.
        for (auto it = object.begin(); it != object.end(); ++it) {
            out += indent + scalarText(it.key()) + " : ";
            write(it.value(), depth + 1, out);
            out += std::next(it) == object.end() ? "\n" : ",\n";
        }
        out += closing + "}";
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        if (array.isEmpty()) {
            out += "[\n\n" + closing + "]";
            return;
        }
        out += "[\n";
        for (qsizetype i = 0; i < array.size(); ++i) {
            out += indent;
            write(array.at(i), depth + 1, out);
            out += i + 1 == array.size() ? "\n" : ",\n";
        }
        out += closing + "]";
    } else {
        out += scalarText(value);
    }
}

} // namespace

QByteArray prettySortedJson(const QJsonValue &value)
{
    QByteArray out;
    // The text ends with the last bracket or scalar, without a line feed.
    write(value, 0, out);
    return out;
}

void writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    QString failure;
    if (!SerialFileWriter::writeAtomically(path, bytes, failure))
        throw std::runtime_error(failure.toStdString());
}

} // namespace nemba::harness
