// Placeholder entry point until the start-up sequence exists.
int main() { return 0; }
