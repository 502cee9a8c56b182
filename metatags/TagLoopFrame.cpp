/*
 * Defines the frame's special members where Array is a complete type, which unique_ptr needs to
 * delete it.
 */
#include "metatags/TagLoopFrame.h"

#include <utility>

#include "variables/Variable.h"

TagLoopFrame::TagLoopFrame() = default;
TagLoopFrame::TagLoopFrame(std::unique_ptr<Array> walked) : array(std::move(walked)) {}
// Leaves other.array null, while row and column are just copied.
TagLoopFrame::TagLoopFrame(TagLoopFrame&& other) noexcept = default;
TagLoopFrame& TagLoopFrame::operator=(TagLoopFrame&& other) noexcept = default;
TagLoopFrame::~TagLoopFrame() = default;
