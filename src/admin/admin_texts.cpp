#include "admin/admin_texts.h"

#include "platform/rest/rest_response.h"

QString FailureText(const rest::RestResponse& r)
{
    if (r.cancelled())
        return QStringLiteral("запрос прерван");
    if (!r.answered())
        return QStringLiteral("сервер не отвечает") +
               (r.transportError.isEmpty() ? QString() : QStringLiteral(" (") + r.transportError + QLatin1Char(')'));
    QString text = r.status == 403 ? QStringLiteral("сервер отказал в доступе (код %1)").arg(r.status)
                                   : QStringLiteral("сервер не выполнил запрос (код %1)").arg(r.status);
    if (!r.errorText.isEmpty())
        text += QStringLiteral(": ") + r.errorText;
    return text;
}
