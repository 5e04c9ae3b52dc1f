// Builds: the control case of the layer checks (a layer sees itself and the layers below).
#include "schema/sql_table.h"
#include "platform/rest/json_text.h"

using namespace ketrilon;

