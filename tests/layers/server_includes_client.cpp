// Must not build: the server shares only the wire values and the schema.
#include "client/rest_client.h"

using namespace ketrilon;

