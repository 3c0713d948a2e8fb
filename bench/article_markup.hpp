// One section of an ordinary article (heading, paragraph with links, list, image, small table,
// quote) with numbers drawn from `rng`: the benchmarks' building block of article pages.
#pragma once

#include <random>
#include <string>

namespace palvin::bench {

inline std::string article_section(std::mt19937& rng) {
  const auto n = [&](int hi) { return std::to_string(std::uniform_int_distribution<int>(0, hi)(rng)); };
  return "<section><h2>How does part " + n(999) + " work?</h2><p>Lorem ipsum dolor sit amet, consectetur <a href='/topic/" +
         n(500) + "'>adipiscing</a> elit, sed do eiusmod tempor incididunt ut <b>labore</b> et dolore magna aliqua. "
         "Ut enim ad minim veniam, quis nostrud <a href='https://other.example.org/ref/" + n(99) +
         "' rel=nofollow>exercitation</a> ullamco laboris.</p><h3>Details</h3><ul><li>First point</li><li>Second "
         "point</li></ul><img src='/img/" + n(99) + ".png' alt='Figure'><table><tr><td>a</td><td>" + n(9999) +
         "</td></tr></table><blockquote>Quoted text</blockquote></section>\n";
}

}  // namespace palvin::bench
