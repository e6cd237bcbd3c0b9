#pragma once

#include "base/relatar.h"

namespace qrv::android {

using qrv::Relatar;

}  // namespace qrv::android
