// The features' entries until their screens are built.
#include "client/features.h"

#include "client/app.h"

namespace pb::client {


}  // namespace pb::client
