// The order of pitool view's list: by name, naturally (numbers in names by
// their value, so P2.PI comes before P10.PI), by the time each file was
// last changed, or by size; any of them reversed.
#pragma once
#include <string>
#include <vector>

enum class ViewOrder { Name, Natural, Mtime, Size };

// Reads "name", "natural", "mtime" or "size"; false for anything else.
bool parse_view_order(const std::string& text, ViewOrder* order);

// True when `a` comes before `b` in natural order: runs of digits compare
// by their value (a shorter run of leading zeros first where the values
// are equal), everything else byte by byte; names equal so compare as
// plain bytes.
bool natural_less(const std::string& a, const std::string& b);

// Sorts `paths` (the files of one folder or tree), keeping
// equal keys in name order. Times and sizes are the files' as they are
// now; a file that cannot be asked counts as oldest and smallest.
void sort_view_list(std::vector<std::string>* paths, ViewOrder order, bool reverse);
