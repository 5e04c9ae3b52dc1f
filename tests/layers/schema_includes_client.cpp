// Must not build: the shared schema sees nothing of the client's session.
#include "client/connection.h"

using namespace ketrilon;

