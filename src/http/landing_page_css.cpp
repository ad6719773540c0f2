// The landing page's default style sheet. It is two sheets one after the
// other: the first lays out the page with one-off entrance animations, the
// second repeats its rules with looping animations and, coming later, wins
// where they differ. Both are rendered from the one rule table below, so the
// rules that the two share are written once.

#include <string>

#include "http/landing_page.hpp"

namespace kestrine::http {

namespace {

// One CSS rule as appendSheet writes it. The declarations and the part after the animation are
// whole lines, each indented and ending in a newline. The two animations are bare property values,
// to which appendSheet adds the property name, the semicolon and the newline.
struct Rule {
  std::string_view selector;
  std::string_view declarations;  // the same in both sheets
  std::string_view entrance;      // the first sheet's animation, if any
  std::string_view looping;       // the second sheet's animation, if any
  std::string_view after;         // declarations after the animation
};

// Rules are written in table order, and in CSS the later of two equally specific rules wins. A
// more specific one wins wherever it stands: p.version keeps its 1.3em against the 1.5em of p, and
// its margin-top turns the inherited shorthand of p into 50px auto 0.
constexpr Rule kRules[] = {
    {"body",
     "    font-family: Arial, sans-serif;\n"
     "    font-size: 18px;\n"
     "    line-height: 1.8;\n"
     "    color: #ffffff;\n"
     "    text-align: center;\n"
     "    margin: 0;\n"
     "    padding: 0;\n"
     "    min-height: 100vh;\n"
     "    display: flex;\n"
     "    flex-direction: column;\n"
     "    justify-content: center;\n"
     "    align-items: center;\n"
     "    background: linear-gradient(45deg, #6e7dff, #00b5e2);\n",
     "", "gradientShift 8s infinite alternate ease-in-out", "    transition: all 0.3s ease-in-out;\n"},
    {"h1",
     "    font-size: 4.5em;\n"
     "    font-weight: bold;\n"
     "    margin: 20px 0;\n"
     "    color: #fff;\n"
     "    text-shadow: 3px 3px 15px rgba(0, 0, 0, 0.4);\n",
     "fadeInDown 1s ease-out", "bounce 3s infinite ease-in-out", ""},
    {"h2",
     "    font-size: 2.8em;\n"
     "    font-weight: 500;\n"
     "    margin: 15px 0;\n"
     "    color: #f0f0f0;\n"
     "    text-shadow: 2px 2px 10px rgba(0, 0, 0, 0.3);\n",
     "fadeInUp 1s ease-out", "fadeInUp 2s infinite alternate ease-in-out", ""},
    {"ul",
     "    list-style: none;\n"
     "    padding: 0;\n"
     "    margin: 50px 0;\n"
     "    display: flex;\n"
     "    flex-direction: column;\n"
     "    align-items: center;\n",
     "", "", ""},
    {"ul li",
     "    width: 80%;\n"
     "    max-width: 600px;\n"
     "    background: rgba(255, 255, 255, 0.15);\n"
     "    border-radius: 20px;\n"
     "    margin: 15px 0;\n"
     "    padding: 25px;\n"
     "    font-size: 1.6em;\n"
     "    backdrop-filter: blur(10px);\n"
     "    transition: transform 0.4s ease, box-shadow 0.4s ease;\n"
     "    cursor: pointer;\n",
     "", "float 5s infinite alternate ease-in-out", ""},
    {"ul li:hover",
     "    transform: translateY(-5px) scale(1.05);\n"
     "    box-shadow: 0 10px 30px rgba(0, 0, 0, 0.4);\n",
     "", "", ""},
    {"a",
     "    color: white;\n"
     "    font-weight: bold;\n"
     "    font-size: 1.5em;\n"
     "    padding: 12px 25px;\n"
     "    border-radius: 12px;\n"
     "    background: rgba(255, 255, 255, 0.15);\n"
     "    display: inline-block;\n"
     "    transition: background 0.3s ease, transform 0.3s ease;\n",
     "", "pulse 3s infinite ease-in-out", ""},
    {"a:hover",
     "    background: rgba(255, 255, 255, 0.25);\n"
     "    transform: scale(1.1);\n",
     "", "", ""},
    {"p",
     "    font-size: 1.5em;\n"
     "    color: #e0e0e0;\n"
     "    max-width: 800px;\n"
     "    margin: 20px auto 0;\n"
     "    text-align: center;\n",
     "", "", ""},
    {"p.version",
     "    font-size: 1.3em;\n"
     "    color: #f0f0f0;\n"
     "    margin-top: 50px;\n",
     "", "", ""},
    {"button",
     "    font-size: 1.4em;\n"
     "    padding: 12px 30px;\n"
     "    border: none;\n"
     "    border-radius: 12px;\n"
     "    background: rgba(255, 255, 255, 0.2);\n"
     "    color: white;\n"
     "    cursor: pointer;\n"
     "    transition: all 0.3s ease;\n",
     "", "pulse 4s infinite ease-in-out", ""},
    {"button:hover",
     "    background: rgba(255, 255, 255, 0.3);\n"
     "    transform: scale(1.1);\n",
     "", "", ""},
};

// Must follow the rules in each sheet, because a media query adds no specificity: h1 shrinks from
// 4.5em to 3.5em only as the later rule. The second sheet needs its own copy, or its repeated h1
// rule would set narrow screens back to 4.5em.
constexpr std::string_view kNarrowScreens = R"(@media (max-width: 768px) {
    h1 { font-size: 3.5em; }
    h2 { font-size: 2.2em; }
    ul li { width: 90%; font-size: 1.4em; }
}
@keyframes fadeInDown {
    from { opacity: 0; transform: translateY(-20px); }
    to { opacity: 1; transform: translateY(0); }
}
)";

// Holds just the keyframes that differ between the sheets; fadeInDown is the same in both and sits
// in the shared block above.
constexpr std::string_view kEntranceKeyframes = R"(@keyframes fadeInUp {
    from { opacity: 0; transform: translateY(20px); }
    to { opacity: 1; transform: translateY(0); }
}
)";

// The names must match those in the table's looping column, as a browser ignores an unknown
// animation name without an error. When a name is defined twice the last definition counts, so
// this fadeInUp replaces the entrance one. Keyframes that end where they began, such as bounce and
// pulse, repeat without a jump; gradientShift and float go one way only and rely on "alternate" in
// the table to come back.
constexpr std::string_view kLoopingKeyframes = R"(@keyframes fadeInUp {
    0%, 100% { opacity: 0.7; transform: translateY(10px); }
    50% { opacity: 1; transform: translateY(0); }
}
@keyframes gradientShift {
    0% { background: linear-gradient(45deg, #6e7dff, #00b5e2); }
    100% { background: linear-gradient(45deg, #00b5e2, #6e7dff); }
}
@keyframes bounce {
    0%, 100% { transform: translateY(0); }
    50% { transform: translateY(-10px); }
}
@keyframes float {
    from { transform: translateY(0); }
    to { transform: translateY(-10px); }
}
@keyframes pulse {
    0% { transform: scale(1); }
    50% { transform: scale(1.05); }
    100% { transform: scale(1); }
}
)";

// Appends one complete sheet to the text: the rules, then the narrow-screen block, then the
// keyframes for the chosen kind of animation.
void appendSheet(std::string& out, bool looping) {
  for (const Rule& r : kRules) {
    out.append(r.selector).append(" {\n").append(r.declarations);
    const std::string_view animation = looping ? r.looping : r.entrance;
    // A rule without an animation gets no line at all, as with ul in both sheets. For h1 the
    // looping sheet gets "animation: bounce 3s infinite ease-in-out;".
    if (!animation.empty()) out.append("    animation: ").append(animation).append(";\n");
    out.append(r.after).append("}\n");
  }
  out.append(kNarrowScreens).append(looping ? kLoopingKeyframes : kEntranceKeyframes);
}

// Builds the text on the first call and returns the same string from then on, so views of it stay
// valid until the program's statics are destroyed.
const std::string& styleSheet() {
  static const std::string sheet = [] {
    std::string s = "\n";
    appendSheet(s, false);
    s += '\n';
    // Has to come second, since the looping rules override the entrance ones only by their
    // position.
    appendSheet(s, true);
    return s;
  }();
  return sheet;
}

}  // namespace

// A view into the string held by styleSheet, not a copy. It is set while the program starts, so
// code can rely on it from main onward, but not from a static initialiser in another source file.
const std::string_view defaultCSS = styleSheet();

}  // namespace kestrine::http
