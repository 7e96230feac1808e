# Precompiled headers: Qt, QCoro and GoogleTest headers dominate compile time.
set(NEMBA_COMMON_PCH
  <QByteArray> <QDateTime> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QJsonValue>
  <QList> <QMap> <QObject> <QString> <QStringList> <QUrl>
  <QCoro/QCoroTask>
  <chrono> <functional> <memory> <optional> <variant> <vector>)

function(nemba_precompile target)
  target_precompile_headers(${target} PRIVATE ${NEMBA_COMMON_PCH} ${ARGN})
endfunction()
