// Hosts the precompiled GoogleTest header that the test targets reuse.
int main() { return 0; }
