#pragma once

#include "plugins/sievex/FilterSettings.h"

class QDomNode;

// The filter's rules as children of its host's "Filter" element.
namespace FilterSection {

// Appends the 30 elements: "ChannelFilter", "CanCcFilter", "FrIdList", "CanIdList", then one
// element per flag, each with its "value". CanIdSet is not written.
void save(const FilterSettings& settings, QDomNode& node);

// The settings the children of `node` hold, each element found by name. A missing element or
// attribute takes the new filter's value; a "FrId" that is no number from 1 to 2048 is skipped; the
// walk of a list ends at its first child that is not an element. The result is normalized().
FilterSettings load(const QDomNode& node);

} // namespace FilterSection
