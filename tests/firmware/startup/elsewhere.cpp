// A variable without an initial value, defined apart from its user.
unsigned int zeroElsewhere;
