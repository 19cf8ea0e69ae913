select count(*) from t1m where grp < 500;
