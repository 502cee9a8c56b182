// The object actions: CreateObject and CallMethod (objects/actions/).
#pragma once

#include "objects/actions/CallMethodAction.h"
#include "objects/actions/CreateObjectAction.h"
