#include "ui/Forms.h"

#include "common/Setup.h"

namespace ui {

Forms::Forms(common::Setup& /*setup*/) {}
Forms::~Forms() = default;

}  // namespace ui
