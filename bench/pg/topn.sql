select id, val from t1m order by val desc limit 10;
