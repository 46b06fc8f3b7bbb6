// The dialog service "dialog": message, open and save dialogs; its page script routes
// window.alert and window.confirm to it.
#pragma once

#include "shell/service.h"

namespace shell {

Service dialog_service();

}  // namespace shell
