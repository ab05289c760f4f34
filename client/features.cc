// The features' entries until their screens are built.
#include "client/features.h"

#include "client/app.h"

namespace pb::client {

void run_statements_menu(App& app) { app.feature_not_installed("Customer statements"); }

}  // namespace pb::client
