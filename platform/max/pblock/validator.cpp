/*
 * Supplies the default hooks: the longer Validate drops owner, id and index and defers to the
 * one-argument override, while the accessor's hooks leave value and validity untouched.
 */
#include "platform/max/pblock/validator.h"

PBValidator::~PBValidator() = default;

BOOL PBValidator::Validate(PB2Value& v, ReferenceMaker*, ParamID, int) { return Validate(v); }

PBAccessor::~PBAccessor() = default;

void PBAccessor::Get(PB2Value&, ReferenceMaker*, ParamID, int, TimeValue, Interval&) {}
void PBAccessor::Set(PB2Value&, ReferenceMaker*, ParamID, int, TimeValue) {}
void PBAccessor::TabChanged(tab_changes, Tab<PB2Value>*, ReferenceMaker*, ParamID, int, int) {}
