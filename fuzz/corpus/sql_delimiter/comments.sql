/* a */ SELECT 1 # x
/*! 50000 hint */; \d $$
