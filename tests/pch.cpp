// Hosts the precompiled GoogleTest header that the test targets reuse.
