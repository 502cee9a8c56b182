// Variable names and subscripts. A name may carry a subscript in square
// brackets that selects one cell, one row, one column or the whole of an
// array: total, price[2,3], price[*,Amount], price[Total,*], price[*,*].
// Each half of a subscript is "*" (all, index -1), a decimal number, or a
// name looked up in the array's name column (rows) or name row (columns).
// The scope prefix (scope$name) is removed before a name gets here.
#pragma once

#include <cstdint>
#include <memory>

class Variable;
class Array;
class VariableStore;

// Every store operation keeps base name and subscript in buffers of this
// size, so each holds at most 39 characters.
constexpr uint32_t kVariableNameBufferSize = 40;

// Fills both outputs, each cut to its size - 1 characters and terminated.
// Without a '[' and a ']' the whole text is the base name.
void SplitVariableName(const char* text, char* base, uint32_t baseSize, char* subscript,
                       uint32_t subscriptSize);

// row and column receive the indices; false (both -1) for a missing, empty
// or comma-less subscript. With an array, halves that are names become the
// index of the row or column of that name (0 when none has it).
bool ParseSubscript(const char* subscript, const Array* array, int32_t& row, int32_t& column);

// The copy a read hands out for variable[subscript] (subscript without its
// brackets, empty for none): a scalar shares its bytes; an array gives the
// cell copy for two indices >= 0, otherwise the selection copy (whole
// array, one column or one row). A non-empty subscript renames the copy
// base + "[" + subscript + "]". Null for a subscripted scalar or a variable
// that is neither scalar nor array.
std::unique_ptr<Variable> CopyForSubscript(const Variable& variable, const char* subscript);

// Runs the variable's release callback, when it has one, with
// (releaseContext, variable, store).
void CallReleaseCallback(Variable* variable, VariableStore* store);
