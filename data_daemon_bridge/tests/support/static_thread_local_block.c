/* A library with a large thread-local block that the C library makes with every thread, at the
 * top of the thread's stack, as it makes the blocks of the libraries loaded with the program: the
 * Python tests preload it, and the module's threads must still have the stacks they need. */
__thread char STATIC_BLOCK[256 * 1024];
