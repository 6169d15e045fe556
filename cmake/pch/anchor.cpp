// The translation unit a precompiled header is built with.
int main() { return 0; }
