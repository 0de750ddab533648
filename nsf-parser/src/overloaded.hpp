#pragma once
// Builds one visitor for std::visit out of several lambdas.

namespace nsf::detail {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace nsf::detail
