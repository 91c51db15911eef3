#include <string>
#include <vector>

#include "app/run_app.h"

int main(int argc, char** argv) {
  zv::app::standard_process_start();
  zv::app::StartOptions options;
  options.args.assign(argv, argv + argc);
  zv::app::run_app(std::move(options));
}
