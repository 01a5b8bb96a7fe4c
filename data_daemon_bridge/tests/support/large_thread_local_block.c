/* A library with a thread-local block larger than the whole address space, which nothing ever
 * touches: the Python tests load it beside the module, whose threads must neither reserve memory
 * for a block that is not theirs nor be refused for want of it. */
__thread char UNTOUCHED_BLOCK[(unsigned long)1 << 47];
