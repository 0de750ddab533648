#include "search/cross_search.hpp"

#include <fmt/format.h>

#include <iterator>
#include <type_traits>
#include <utility>

namespace search {

bool apply_cross_search_event(CrossSearchPanelState& state, CrossSearchEvent&& event) {
  return std::visit(
      [&state](auto&& message) {
        using Message = std::decay_t<decltype(message)>;
        if constexpr (std::is_same_v<Message, CrossSearchProgress>) {
          state.progress = std::move(message);
          return false;
        } else if constexpr (std::is_same_v<Message, CrossSearchHits>) {
          state.hits.insert(state.hits.end(), std::make_move_iterator(message.hits.begin()),
                            std::make_move_iterator(message.hits.end()));
          return false;
        } else if constexpr (std::is_same_v<Message, CrossDatabaseDone>) {
          state.rows.push_back(std::move(message.row));
          return false;
        } else {
          state.result_cap_reached = message.result_cap_reached;
          state.status = fmt::format("{} hits across {} databases; {} could not be searched", message.hits,
                                     message.searched, message.not_searched);
          state.progress.reset();
          return true;
        }
      },
      std::move(event));
}

}  // namespace search
