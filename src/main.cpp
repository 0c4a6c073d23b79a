// Entry point: the whole start-up is `run`, which never returns.
#include "app/run.h"

int main() { tovra::app::run(); }
