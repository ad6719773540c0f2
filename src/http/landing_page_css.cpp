// The landing page's default style sheet. Two sheets one after the other: the
// first lays out the page with one-off entrance animations, the second repeats
// its rules with looping animations and, coming later, wins where they differ.

#include "http/landing_page.hpp"

namespace kestrine::http {

const std::string_view defaultCSS = R"(
body {
    font-family: Arial, sans-serif;
    font-size: 18px;
    line-height: 1.8;
    color: #ffffff;
    text-align: center;
    margin: 0;
    padding: 0;
    min-height: 100vh;
    display: flex;
    flex-direction: column;
    justify-content: center;
    align-items: center;
    background: linear-gradient(45deg, #6e7dff, #00b5e2);
    transition: all 0.3s ease-in-out;
}
h1 {
    font-size: 4.5em;
    font-weight: bold;
    margin: 20px 0;
    color: #fff;
    text-shadow: 3px 3px 15px rgba(0, 0, 0, 0.4);
    animation: fadeInDown 1s ease-out;
}
h2 {
    font-size: 2.8em;
    font-weight: 500;
    margin: 15px 0;
    color: #f0f0f0;
    text-shadow: 2px 2px 10px rgba(0, 0, 0, 0.3);
    animation: fadeInUp 1s ease-out;
}
ul {
    list-style: none;
    padding: 0;
    margin: 50px 0;
    display: flex;
    flex-direction: column;
    align-items: center;
}
ul li {
    width: 80%;
    max-width: 600px;
    background: rgba(255, 255, 255, 0.15);
    border-radius: 20px;
    margin: 15px 0;
    padding: 25px;
    font-size: 1.6em;
    backdrop-filter: blur(10px);
    transition: transform 0.4s ease, box-shadow 0.4s ease;
    cursor: pointer;
}
ul li:hover {
    transform: translateY(-5px) scale(1.05);
    box-shadow: 0 10px 30px rgba(0, 0, 0, 0.4);
}
a {
    color: white;
    font-weight: bold;
    font-size: 1.5em;
    padding: 12px 25px;
    border-radius: 12px;
    background: rgba(255, 255, 255, 0.15);
    display: inline-block;
    transition: background 0.3s ease, transform 0.3s ease;
}
a:hover {
    background: rgba(255, 255, 255, 0.25);
    transform: scale(1.1);
}
p {
    font-size: 1.5em;
    color: #e0e0e0;
    max-width: 800px;
    margin: 20px auto 0;
    text-align: center;
}
p.version {
    font-size: 1.3em;
    color: #f0f0f0;
    margin-top: 50px;
}
button {
    font-size: 1.4em;
    padding: 12px 30px;
    border: none;
    border-radius: 12px;
    background: rgba(255, 255, 255, 0.2);
    color: white;
    cursor: pointer;
    transition: all 0.3s ease;
}
button:hover {
    background: rgba(255, 255, 255, 0.3);
    transform: scale(1.1);
}
@media (max-width: 768px) {
    h1 { font-size: 3.5em; }
    h2 { font-size: 2.2em; }
    ul li { width: 90%; font-size: 1.4em; }
}
@keyframes fadeInDown {
    from { opacity: 0; transform: translateY(-20px); }
    to { opacity: 1; transform: translateY(0); }
}
@keyframes fadeInUp {
    from { opacity: 0; transform: translateY(20px); }
    to { opacity: 1; transform: translateY(0); }
}

body {
    font-family: Arial, sans-serif;
    font-size: 18px;
    line-height: 1.8;
    color: #ffffff;
    text-align: center;
    margin: 0;
    padding: 0;
    min-height: 100vh;
    display: flex;
    flex-direction: column;
    justify-content: center;
    align-items: center;
    background: linear-gradient(45deg, #6e7dff, #00b5e2);
    animation: gradientShift 8s infinite alternate ease-in-out;
    transition: all 0.3s ease-in-out;
}
h1 {
    font-size: 4.5em;
    font-weight: bold;
    margin: 20px 0;
    color: #fff;
    text-shadow: 3px 3px 15px rgba(0, 0, 0, 0.4);
    animation: bounce 3s infinite ease-in-out;
}
h2 {
    font-size: 2.8em;
    font-weight: 500;
    margin: 15px 0;
    color: #f0f0f0;
    text-shadow: 2px 2px 10px rgba(0, 0, 0, 0.3);
    animation: fadeInUp 2s infinite alternate ease-in-out;
}
ul {
    list-style: none;
    padding: 0;
    margin: 50px 0;
    display: flex;
    flex-direction: column;
    align-items: center;
}
ul li {
    width: 80%;
    max-width: 600px;
    background: rgba(255, 255, 255, 0.15);
    border-radius: 20px;
    margin: 15px 0;
    padding: 25px;
    font-size: 1.6em;
    backdrop-filter: blur(10px);
    transition: transform 0.4s ease, box-shadow 0.4s ease;
    cursor: pointer;
    animation: float 5s infinite alternate ease-in-out;
}
ul li:hover {
    transform: translateY(-5px) scale(1.05);
    box-shadow: 0 10px 30px rgba(0, 0, 0, 0.4);
}
a {
    color: white;
    font-weight: bold;
    font-size: 1.5em;
    padding: 12px 25px;
    border-radius: 12px;
    background: rgba(255, 255, 255, 0.15);
    display: inline-block;
    transition: background 0.3s ease, transform 0.3s ease;
    animation: pulse 3s infinite ease-in-out;
}
a:hover {
    background: rgba(255, 255, 255, 0.25);
    transform: scale(1.1);
}
p {
    font-size: 1.5em;
    color: #e0e0e0;
    max-width: 800px;
    margin: 20px auto 0;
    text-align: center;
}
p.version {
    font-size: 1.3em;
    color: #f0f0f0;
    margin-top: 50px;
}
button {
    font-size: 1.4em;
    padding: 12px 30px;
    border: none;
    border-radius: 12px;
    background: rgba(255, 255, 255, 0.2);
    color: white;
    cursor: pointer;
    transition: all 0.3s ease;
    animation: pulse 4s infinite ease-in-out;
}
button:hover {
    background: rgba(255, 255, 255, 0.3);
    transform: scale(1.1);
}
@media (max-width: 768px) {
    h1 { font-size: 3.5em; }
    h2 { font-size: 2.2em; }
    ul li { width: 90%; font-size: 1.4em; }
}
@keyframes fadeInDown {
    from { opacity: 0; transform: translateY(-20px); }
    to { opacity: 1; transform: translateY(0); }
}
@keyframes fadeInUp {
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

}  // namespace kestrine::http
