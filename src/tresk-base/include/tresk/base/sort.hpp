#pragma once
// A stable sort without std::stable_sort, whose buffer helper clang flags as
// deprecated with this standard library (and the sanitizer build treats
// warnings as errors).

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <vector>

namespace tresk::base {

template <class T, class Less>
void stable_sort_with(std::vector<T>& items, Less less) {
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (less(items[a], items[b])) return true;
    if (less(items[b], items[a])) return false;
    return a < b;
  });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

}  // namespace tresk::base
