#include "HostTestSupport.h"

#include "BackendToolEvent.h"

#include <QJsonDocument>

using namespace nemba;
using namespace nemba::test;

namespace {

// One line per event: number, type, and what it carries.
QString describe(const ResponseStreamEvent &event)
{
    QString line = QString::number(event.sequenceNumber.value_or(-1)) + u' ' + event.type;
    if (event.delta)
        line += QStringLiteral(" delta=") + *event.delta;
    if (event.text)
        line += QStringLiteral(" text=") + *event.text;
    if (event.item) {
        QStringList keys = event.item->fields.keys();
        line += QStringLiteral(" item=%1:%2 {%3}").arg(event.item->id, event.item->status, keys.join(u','));
    }
    if (event.response) {
        QStringList ids;
        for (const ResponseItem &item : event.response->output)
            ids.append(item.id);
        line += QStringLiteral(" response=%1 [%2]").arg(event.response->status, ids.join(u','));
    }
    if (event.error)
        line += QStringLiteral(" error=") + event.error->code;
    return line;
}

BackendInteraction approvalRequest()
{
    BackendInteraction interaction;
    interaction.id = QStringLiteral("ask-1");
    interaction.kind = BackendInteractionKind::approval(BackendApprovalInteraction(
        QStringLiteral("Run it?"), std::nullopt, {BackendApprovalChoice{QStringLiteral("yes"), QStringLiteral("Yes")}}));
    return interaction;
}

class ResponsesTurns : public HostFixture
{
};

} // namespace

TEST_F(ResponsesTurns, AScriptedTurnGivesItsEventsInOrder)
{
    const QByteArray image = png(4, 4);
    prepare = [&](ScriptedBackend &backend) {
        ScriptedBackend::Turn turn;
        turn.steps = {
            ScriptedBackend::update(BackendUpdate::delta(QStringLiteral("Hello "))),
            ScriptedBackend::update(BackendUpdate::delta(QStringLiteral("world"))),
            ScriptedBackend::update(BackendUpdate::tool(BackendToolEvent(
                QStringLiteral("tool-1"), QStringLiteral("shell"), QStringLiteral("ls"), QStringLiteral("{}"),
                QStringLiteral("partial"), BackendToolStatus::working))),
            ScriptedBackend::update(BackendUpdate::tool(BackendToolEvent(
                QStringLiteral("tool-1"), QStringLiteral("shell"), QStringLiteral(" "), QStringLiteral("{}"),
                QStringLiteral("boom"), BackendToolStatus::failed))),
            ScriptedBackend::update(BackendUpdate::media(BackendFile::fromBytesOrURL(
                QStringLiteral("img-1"), BackendFile::Kind::image, QStringLiteral("image/png"), std::nullopt, image,
                QStringLiteral("chart.png")))),
            ScriptedBackend::update(BackendUpdate::interaction(approvalRequest())),
            ScriptedBackend::update(BackendUpdate::modelCall(BackendModelCall{})),
        };
        turn.result.text = QStringLiteral("Here ![chart](nemba:file/img-1) and ![web](https://example.com/a.png)");
        backend.turns = {turn};
    };
    TurnCompletionEvent announced;
    service.turnCompletionHook()->install([&](TurnCompletionEvent event) -> QCoro::Task<> {
        announced = event;
        co_return;
    });

    const auto call = start(request(QStringLiteral("Draw it")));
    waitFor(call);
    ASSERT_TRUE(call->response) << errorText(call->error).toStdString();

    QStringList lines;
    for (const ResponseStreamEvent &event : call->events)
        lines.append(describe(event));
    const QString id = call->response->id;
    const QString message = QStringLiteral("msg_") + id;
    const QStringList expected{
        QStringLiteral("1 response.in_progress response=in_progress []"),
        QStringLiteral("2 response.created response=in_progress []"),
        QStringLiteral("3 response.output_text.delta delta=Hello "),
        QStringLiteral("4 response.output_text.delta delta=world"),
        QStringLiteral("5 response.output_item.added item=tool-1:in_progress {arguments,name,output,preview}"),
        QStringLiteral("6 response.output_item.done item=tool-1:failed {arguments,error,name,preview}"),
        QStringLiteral("7 response.output_item.done item=item_img-1:completed {file_id,filename,mime_type,source_id}"),
        QStringLiteral("8 response.output_item.added item=interaction_ask-1:in_progress {interaction}"),
        QStringLiteral("9 nemba:output_text.replaced text=Here ![chart](nemba:file/img-1) and "),
        QStringLiteral("10 response.output_item.done item=item_img-1:completed {file_id,filename,mime_type,source_id}"),
        QStringLiteral("11 response.completed response=completed [%1,tool-1,item_img-1,interaction_ask-1]").arg(message),
    };
    EXPECT_EQ(lines, expected);

    // The wire form never carries the item references of other servers.
    for (const ResponseStreamEvent &event : call->events) {
        const QJsonObject json = event.toJson();
        for (const char *key : {"item_id", "output_index", "content_index"})
            EXPECT_FALSE(json.contains(QLatin1String(key))) << key;
    }
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^resp_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(id)
                    .hasMatch())
        << id.toStdString();
    EXPECT_EQ(call->response->output.first().outputText(), QStringLiteral("Here ![chart](nemba:file/img-1) and "));
    EXPECT_EQ(call->response->model, QStringLiteral("gpt-large"));

    const BackendInput &input = backend()->inputs.value(0);
    EXPECT_EQ(input.text, QStringLiteral("Draw it"));
    EXPECT_EQ(input.turnID, QStringLiteral("key-1"));
    EXPECT_EQ(input.configuration.model, BackendOverrideChange::set(QStringLiteral("gpt-large")));

    ASSERT_TRUE(waitUntil([&] { return !announced.agentName.isEmpty(); }));
    EXPECT_EQ(announced, (TurnCompletionEvent{QStringLiteral("Agent 1"), QStringLiteral("this chat"),
                                              ChatIdentity{QStringLiteral("session-1"), QStringLiteral("agent")},
                                              QStringLiteral("Here ![chart](nemba:file/img-1) and "), true}));
}
