#include "client/session.h"

namespace ketrilon {

const QString AppTitle = QStringLiteral("Кетрилон");
const QString MutexName = QStringLiteral("Кетрилон");
const float ClientVersion = 2.4f;

Session::Session() = default;

// The client goes first (closing its session), then the model it refers to.
Session::~Session()
{
    Client.reset();
    Model.reset();
}

} // namespace ketrilon
