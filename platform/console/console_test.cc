#include "platform/console/console.h"

#include <gtest/gtest.h>
