// The edition of the program, fixed per binary by a compile definition
// (PARBOOK_CUSTOMER_EDITION for Parbook); nothing changes it at run time.
//
//   EDITION   PROGRAM          INSTALLATION FOLDER   START SCREEN
//   manager   ParbookManager   \tradeset             main menu book MAINMENU.BK
//   customer  Parbook          \Parbook              account screen, then order screen
#pragma once

#include "client/session.h"

namespace pb::client {

#ifdef PARBOOK_CUSTOMER_EDITION
constexpr Edition kEdition = Edition::customer;
constexpr const char* kProgramName = "Parbook";
constexpr const char* kInstallFolder = "\\Parbook";
#else
constexpr Edition kEdition = Edition::manager;
constexpr const char* kProgramName = "ParbookManager";
constexpr const char* kInstallFolder = "\\tradeset";
#endif
constexpr bool kManager = kEdition == Edition::manager;

constexpr const char* kMainBook = "MAINMENU.BK";
constexpr const char* kLoginPage = kManager ? "login1.tmp" : "login.tmp";
constexpr const char* kRevisionText = "Rev 1.9";

}  // namespace pb::client
