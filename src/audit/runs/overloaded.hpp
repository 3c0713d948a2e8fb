// A visitor built from lambdas, for std::visit over the audit records' variants.
#pragma once

namespace palvin::audit {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace palvin::audit
