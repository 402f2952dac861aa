#pragma once
// Program entry: start-up flow, parsing, logging, banner and dispatch.
namespace velkor::cli {
int main_entry(int argc, char** argv);
}
