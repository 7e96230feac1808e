// Files: uploads as a multipart form, downloads of a file's content or preview.

#include "HTTPResponsesTransport.h"

#include "BackendError.h"
#include "http/HttpClient.h"

namespace nemba {

namespace {

// A header value of the form cannot end early: quotes would end the quoted
// file name, CR and LF the header line.
QByteArray cleanedFormText(QString text, bool quoted)
{
    if (quoted)
        text.replace(QLatin1Char('"'), QLatin1Char('_'));
    text.replace(QLatin1Char('\r'), QLatin1Char('_'));
    text.replace(QLatin1Char('\n'), QLatin1Char('_'));
    return text.toUtf8();
}

QString filesPath(std::optional<bool> hasNemba)
{
    return hasNemba == true ? QStringLiteral("/v1/nemba/files") : QStringLiteral("/v1/files");
}

} // namespace

QCoro::Task<NembaFile> HTTPResponsesTransport::uploadFile(QByteArray data, QString fileName, QString mimeType,
                                                          QString agentID, CancellationToken cancellation)
{
    if (data.size() > fileLimit)
        throw BackendError::server(QStringLiteral("This file is larger than 100 MiB."));
    if (!m_hasNemba)
        (void)co_await capabilities(agentID, cancellation);

    const QByteArray boundary = "nemba-" + m_options.makeUUID().toString(QUuid::WithoutBraces).toUpper().toLatin1();
    const QByteArray separator = "--" + boundary + "\r\n";
    QByteArray form;
    form.reserve(data.size() + 512);
    form += separator;
    form += "Content-Disposition: form-data; name=\"purpose\"\r\n\r\nuser_data\r\n";
    form += separator;
    form += "Content-Disposition: form-data; name=\"agent_id\"\r\n\r\n" + effectiveAgentID(agentID).toUtf8() + "\r\n";
    form += separator;
    form += "Content-Disposition: form-data; name=\"file\"; filename=\"" + cleanedFormText(fileName, true) + "\"\r\n";
    form += "Content-Type: " + cleanedFormText(mimeType, false) + "\r\n\r\n";
    form += data;
    form += "\r\n--" + boundary + "--\r\n";
    data.clear();

    // The body and the request are named before the await: GCC 12 destroys a
    // body built inside the awaited call twice, and a large form's bytes are
    // then read after they were unmapped.
    std::optional<Body> body = Body{"multipart/form-data; boundary=" + boundary, std::move(form)};
    QCoro::Task<QByteArray> sending = send("POST", filesPath(m_hasNemba), {}, {}, std::move(body), cancellation);
    const QByteArray reply = co_await std::move(sending);
    co_return decodeBody<NembaFile>(reply);
}

QCoro::Task<QByteArray> HTTPResponsesTransport::downloadFile(QString fileID, FileRepresentation representation,
                                                             CancellationToken cancellation)
{
    Query query;
    if (m_hasNemba == true && representation == FileRepresentation::preview)
        query.append({QStringLiteral("representation"), QStringLiteral("preview")});
    const QString path = filesPath(m_hasNemba) + QLatin1Char('/') + pathSegment(fileID) + QStringLiteral("/content");

    const auto reader = start(makeRequest(path, query, {}), "GET", std::nullopt, cancellation);
    co_return co_await receive(*reader, fileLimit, BackendError::server(QStringLiteral("This file is larger than 100 MiB.")));
}

} // namespace nemba
